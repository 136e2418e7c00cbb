#pragma once

#include <chrono>
#include <thread>

namespace tessaly::test {

/// Checks `condition` every `pause` until it holds; false when it still does
/// not once `limit` has passed. The one way the tests wait for other threads
/// and processes.
template <typename Condition>
bool waitUntil(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(10),
               std::chrono::milliseconds pause = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(pause);
    }
    return true;
}

}  // namespace tessaly::test
