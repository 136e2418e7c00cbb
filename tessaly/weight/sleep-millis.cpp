/*
 * Puts the calling thread to sleep for a count of milliseconds.
 */
#include "weight/sleep-millis.h"

#include <chrono>
#include <thread>

namespace tessaly {

void sleepMillis(int64_t millis) {
    if (millis > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(millis));
    }
}

}  // namespace tessaly
