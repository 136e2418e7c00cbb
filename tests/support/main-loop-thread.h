#pragma once

#include <asio/post.hpp>

#include <future>
#include <thread>

#include "core/queues.h"

namespace tessaly::test {

/// A main run loop on its own thread, as the service runs it, so that a test
/// thread can call the print service like the network queue does.
class MainLoopThread {
  public:
    MainLoopThread() {
        std::promise<void> started;
        auto running = started.get_future();
        asio::post(loop.context(), [&started] { started.set_value(); });
        thread_ = std::thread([this] { loop.run(); });
        running.wait();
    }
    ~MainLoopThread() {
        loop.stop();
        thread_.join();
    }
    MainLoopThread(const MainLoopThread&) = delete;
    MainLoopThread& operator=(const MainLoopThread&) = delete;

    std::thread::id id() const { return thread_.get_id(); }

    MainLoop loop;

  private:
    std::thread thread_;
};

}  // namespace tessaly::test
