#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

namespace tessaly {

/// A serial queue: one named thread running one io_context. Work posted to it
/// runs one item at a time, in order. Lives until the process ends or the
/// object is destroyed (tests destroy theirs).
class SerialQueue {
  public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    asio::io_context& context() { return context_; }
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

    void post(std::function<void()> work) { asio::post(context_, std::move(work)); }
    void postAfter(std::chrono::milliseconds delay, std::function<void()> work);

  private:
    std::string label_;
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
};

/// The main run loop: an io_context run by the thread that calls run(). The
/// print service hops onto it for every call into the printing service.
class MainLoop {
  public:
    MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    /// Runs posted work on the calling thread until stop(); that thread becomes
    /// the loop's thread.
    void run();
    void stop();
    bool isCurrent() const { return std::this_thread::get_id() == owner_.load(); }
    asio::io_context& context() { return context_; }

    /// Runs `work` on the loop's thread and hands back its value or its error.
    /// Runs inline when called on that thread already.
    template <class Work>
    auto sync(Work&& work) -> std::invoke_result_t<Work&> {
        using Result = std::invoke_result_t<Work&>;
        if (isCurrent()) {
            return work();
        }
        std::promise<Result> promise;
        auto future = promise.get_future();
        asio::post(context_, [&work, &promise] {
            try {
                if constexpr (std::is_void_v<Result>) {
                    work();
                    promise.set_value();
                } else {
                    promise.set_value(work());
                }
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        });
        return future.get();
    }

  private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::atomic<std::thread::id> owner_;
};

/// Whether the calling thread is the one running the main run loop (or, before
/// any loop runs, the thread that started the process's first MainLoop).
bool isMainThread();

/// Names a thread as the system tools show it (at most 15 characters are kept).
void setCurrentThreadName(const std::string& name);

/// The shared background pool for delayed work that must not hold up a
/// serial queue (the post-print drain).
class BackgroundQueue {
  public:
    static BackgroundQueue& shared();
    void postAfter(std::chrono::milliseconds delay, std::function<void()> work);

  private:
    BackgroundQueue();
    asio::thread_pool pool_;
};

}  // namespace tessaly
