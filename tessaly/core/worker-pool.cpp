/*
 * Runs one asio io_context on a fixed set of threads. The work guard keeps run() from returning
 * while the queue is empty, until the destructor drops it and stops the context.
 */
#include "core/worker-pool.h"

#include <algorithm>

#include "core/queues.h"

namespace tessaly {

WorkerPool::WorkerPool(std::string label, std::size_t threadCount)
    : label_(std::move(label)), guard_(asio::make_work_guard(context_)) {
    // Zero is raised to one, so posted work has a thread to run on.
    threadCount = std::max<std::size_t>(threadCount, 1);
    threads_.reserve(threadCount);
    for (std::size_t i = 0; i < threadCount; ++i) {
        threads_.emplace_back([this] {
            setCurrentThreadName(label_);
            context_.run();
        });
    }
}

WorkerPool::~WorkerPool() {
    guard_.reset();
    context_.stop();
    for (auto& thread : threads_) {
        if (!thread.joinable()) {
            continue;
        }
        // A thread cannot join itself, so one that destroys its own pool is detached.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

bool WorkerPool::isCurrent() const {
    const auto self = std::this_thread::get_id();
    return std::any_of(threads_.begin(), threads_.end(),
                       [self](const std::thread& thread) { return thread.get_id() == self; });
}

}  // namespace tessaly
