#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tessaly {

/// A fixed set of named threads sharing one queue of work: items start in the
/// order they were posted, up to `threadCount` at a time. The request
/// handlers run here, so that one that waits (printing service, USB reply,
/// lpadmin) holds up neither the network queue nor the other handlers.
class WorkerPool {
  public:
    WorkerPool(std::string label, std::size_t threadCount);
    /// Finishes the items already running, drops the ones still waiting.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    const std::string& label() const { return label_; }
    std::size_t threadCount() const { return threads_.size(); }
    /// Whether the calling thread is one of the pool's.
    bool isCurrent() const;

    void post(std::function<void()> work) { asio::post(context_, std::move(work)); }

    /// Handler threads for the service: enough for a slow listing, a print
    /// and a weight read to wait side by side, few enough to stay small.
    static constexpr std::size_t defaultThreadCount = 4;

  private:
    std::string label_;
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

}  // namespace tessaly
