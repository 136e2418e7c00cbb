#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tessaly {

/// The one error type of the service's logic. Handlers throw it; the router
/// turns it into a plain error body or an envelope.
class ServiceError : public std::exception {
  public:
    enum class Kind {
        badRequest,
        notFound,
        printSystem,
        internalError,
        unauthorized,
        forbidden,
        misdirected
    };

    static ServiceError badRequest(std::string message) {
        return ServiceError(Kind::badRequest, std::move(message), 0);
    }
    static ServiceError notFound(std::string message) {
        return ServiceError(Kind::notFound, std::move(message), 0);
    }
    /// A failure of the printing service or the USB channel; `code` is the
    /// operating-system status that came with it.
    static ServiceError printSystem(std::string message, int32_t code) {
        return ServiceError(Kind::printSystem, std::move(message), code);
    }
    static ServiceError internalError(std::string message) {
        return ServiceError(Kind::internalError, std::move(message), 0);
    }
    static ServiceError unauthorized() {
        return ServiceError(Kind::unauthorized, "unauthorized", 0);
    }
    /// A caller the user has not let in (a web page's origin).
    static ServiceError forbidden(std::string message) {
        return ServiceError(Kind::forbidden, std::move(message), 0);
    }
    /// A request addressed to a host name that is not this service's.
    static ServiceError misdirected(std::string message) {
        return ServiceError(Kind::misdirected, std::move(message), 0);
    }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    int32_t code() const { return code_; }

    /// The text form used in error bodies, envelopes, logs and start-up failures.
    const std::string& description() const { return description_; }
    /// The HTTP status a plain error answer carries for this error.
    int httpStatus() const;

    const char* what() const noexcept override { return description_.c_str(); }

  private:
    ServiceError(Kind kind, std::string message, int32_t code);

    Kind kind_;
    std::string message_;
    int32_t code_;
    std::string description_;
};

/// The text of any exception as the service reports it: a ServiceError's
/// description, otherwise what() of the exception.
std::string errorDescription(const std::exception& error);

}  // namespace tessaly
