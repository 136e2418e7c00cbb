#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tessaly {

/// A yes-or-no question put to the user at the desktop.
class DesktopQuestion {
  public:
    virtual ~DesktopQuestion() = default;

    /// Shows `title` and `body` with the two buttons and waits for a click:
    /// true for `yes`, false for `no` or a dismissed question, nothing when
    /// `timeout` passed first (the question is then withdrawn) or it could
    /// not be shown. Callable from any thread; questions may overlap.
    virtual std::optional<bool> ask(const std::string& title, const std::string& body,
                                    const std::string& yes, const std::string& no,
                                    std::chrono::milliseconds timeout) = 0;
};

/// Questions as notifications with actions (org.freedesktop.Notifications on
/// the session bus); nothing when there is no session bus to reach.
std::unique_ptr<DesktopQuestion> makeNotificationQuestion();

}  // namespace tessaly
