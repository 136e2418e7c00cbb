#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <variant>

#include "core/service-error.h"
#include "platform/usb-host.h"
#include "print/print-service.h"

namespace tessaly {

namespace {

/// How long the caller waits beyond the command's own time-out: the write
/// (up to 5 s) and the abort grace (1 s) fit in it for short time-outs.
constexpr int64_t kCallerGraceMillis = 4000;
/// Keeps the deadline arithmetic far from overflow for absurd time-outs.
constexpr int64_t kLongestWaitMillis = int64_t{1} << 40;

/// One call's result slot, shared with the work item on the command queue,
/// which may finish after the caller stopped waiting.
struct PrivateCommandCall {
    std::mutex lock;
    std::condition_variable done;
    bool signaled = false;
    std::optional<std::variant<std::string, ServiceError>> result;
};

}  // namespace

std::string PrintService::sendPrivateCommand(const std::string& command,
                                             const std::string& deviceURI, int64_t timeoutMillis) {
    const int64_t timeout = std::max<int64_t>(timeoutMillis, 1);
    auto call = std::make_shared<PrivateCommandCall>();
    UsbCommandChannel* usb = usb_.get();

    privateCommandQueue_->post([call, usb, command, deviceURI, timeout] {
        std::variant<std::string, ServiceError> result = ServiceError::internalError("");
        try {
            result = usb->send(command, deviceURI, timeout);
        } catch (const ServiceError& failure) {
            result = failure;
        } catch (const std::exception& failure) {
            result = ServiceError::internalError(failure.what());
        }
        std::lock_guard guard(call->lock);
        call->result.emplace(std::move(result));
        call->signaled = true;
        call->done.notify_all();
    });

    const auto wait =
        std::chrono::milliseconds(std::min(timeout, kLongestWaitMillis) + kCallerGraceMillis);
    std::unique_lock guard(call->lock);
    if (!call->done.wait_for(guard, wait, [&call] { return call->signaled; })) {
        // The command keeps the queue until it ends; its result is dropped.
        throw ServiceError::printSystem("private command timed out", kUsbTimeout);
    }
    if (!call->result) {
        throw ServiceError::internalError("private command finished without a result");
    }
    if (auto* text = std::get_if<std::string>(&*call->result)) {
        return *text;
    }
    throw std::get<ServiceError>(*call->result);
}

}  // namespace tessaly
