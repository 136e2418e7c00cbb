/*
 * Builds each error's description once, at construction, so what() can return a pointer into a
 * string the object owns. Each kind maps to the status of a plain HTTP error answer, and any
 * exception can be reported as text, a ServiceError by its description.
 */
#include "core/service-error.h"

namespace tessaly {

ServiceError::ServiceError(Kind kind, std::string message, int32_t code)
    : kind_(kind), message_(std::move(message)), code_(code) {
    if (kind_ == Kind::printSystem) {
        // For example, message "cannot open" with code -9 gives "cannot open (OSStatus -9)".
        description_ = message_ + " (OSStatus " + std::to_string(code_) + ")";
    } else if (kind_ == Kind::unauthorized) {
        description_ = "unauthorized";
    } else {
        description_ = message_;
    }
}

int ServiceError::httpStatus() const {
    switch (kind_) {
        case Kind::badRequest:
            return 400;
        case Kind::notFound:
            return 404;
        case Kind::printSystem:
            return 502;
        case Kind::internalError:
            return 500;
        case Kind::unauthorized:
            return 401;
        case Kind::forbidden:
            return 403;
        case Kind::misdirected:
            return 421;
    }
    return 500;
}

std::string errorDescription(const std::exception& error) {
    if (auto* serviceError = dynamic_cast<const ServiceError*>(&error)) {
        return serviceError->description();
    }
    return error.what();
}

}  // namespace tessaly
