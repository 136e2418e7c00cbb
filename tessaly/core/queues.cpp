/*
 * Runs work on three kinds of executor. A SerialQueue owns one thread running its own io_context.
 * The MainLoop runs its context on whichever thread calls run(). A shared two-thread pool takes
 * delayed background work. A process-wide atomic records the main thread, and delayed work on any
 * of them waits on a steady_timer that its own handler keeps alive.
 */
#include "core/queues.h"

#include <pthread.h>

namespace tessaly {

namespace {
// A default-constructed id means no main thread has been recorded yet.
std::atomic<std::thread::id> mainThread{};

/// Runs `work` on `executor` once `delay` has passed; the timer keeps itself alive.
template <typename Executor>
void runAfter(Executor& executor, std::chrono::milliseconds delay, std::function<void()> work) {
    auto timer = std::make_shared<asio::steady_timer>(executor, delay);
    // The handler holds the timer's shared_ptr, so the timer lives until the wait ends. A wait
    // ending with an error, such as cancellation, skips the work.
    timer->async_wait([timer, work = std::move(work)](const std::error_code& ec) {
        if (!ec) {
            work();
        }
    });
}
}  // namespace

bool isMainThread() {
    return std::this_thread::get_id() == mainThread.load();
}

void setCurrentThreadName(const std::string& name) {
    // Linux allows 16 bytes including the terminator, so only the first 15 bytes of the label are
    // kept.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), guard_(asio::make_work_guard(context_)), thread_([this] {
          setCurrentThreadName(label_);
          context_.run();
      }) {}

SerialQueue::~SerialQueue() {
    guard_.reset();
    context_.stop();
    if (thread_.joinable()) {
        // A thread cannot join itself, so a queue destroyed by its own work detaches its thread
        // instead.
        if (isCurrent()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

void SerialQueue::postAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    runAfter(context_, delay, std::move(work));
}

MainLoop::MainLoop() : guard_(asio::make_work_guard(context_)), owner_(std::this_thread::get_id()) {
    std::thread::id none{};
    // Only the first MainLoop records its thread; a thread id already stored is left alone.
    mainThread.compare_exchange_strong(none, owner_.load());
}

void MainLoop::run() {
    owner_ = std::this_thread::get_id();
    // Calling run() makes its thread the main thread, replacing the one set at construction.
    mainThread = owner_.load();
    context_.run();
}

void MainLoop::stop() {
    guard_.reset();
    context_.stop();
}

BackgroundQueue::BackgroundQueue() : pool_(2) {}

BackgroundQueue& BackgroundQueue::shared() {
    // Never destroyed: pending delayed work may still be queued when the process ends.
    static BackgroundQueue* queue = new BackgroundQueue();
    return *queue;
}

void BackgroundQueue::postAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    runAfter(pool_, delay, std::move(work));
}

}  // namespace tessaly
