/*
 * Serves BlueZ's Agent1 calls for pairing. Each question goes to the window through requested();
 * those that expect an answer are held as a delayed reply until answer(), reject(), a newer
 * question, Release or Cancel ends them. pending_ and pendingKind_ together hold the single
 * unanswered call, and NoRequest in pendingKind_ means none is held. Every incoming slot first
 * passes fromBluez, which compares the caller's bus name with BlueZ's current owner. An empty
 * PairingRequest sent through requested() tells the window the question is over.
 */
#include "platform/bluez/bluez-agent.h"

#include <QDBusConnection>

namespace scoutel {

namespace {

QString passkeyText(uint passkey) {
    // Pads to six decimal digits, since passkeys run from 0 to 999999: 1234 becomes "001234".
    return QStringLiteral("%1").arg(passkey, 6, 10, QLatin1Char('0'));
}

}  // namespace

BluezAgent::BluezAgent(QDBusConnection bus, std::function<PairingRequest(const QString&)> describe,
                       std::function<QString()> bluezOwner, QObject* parent)
    : QObject(parent),
      bus_(std::move(bus)),
      describe_(std::move(describe)),
      bluezOwner_(std::move(bluezOwner)) {}

bool BluezAgent::fromBluez() {
    // A direct C++ call has no D-Bus message to check, so it is let through.
    if (!calledFromDBus()) {
        return true;
    }
    const QString owner = bluezOwner_();
    // With no owner known, because BlueZ has not answered yet or has left, every D-Bus caller is
    // refused.
    if (!owner.isEmpty() && message().service() == owner) {
        return true;
    }
    sendErrorReply(QStringLiteral("org.bluez.Error.Rejected"),
                   QStringLiteral("Only BlueZ may ask this agent"));
    return false;
}

void BluezAgent::ask(Bluetooth::PairingKind kind, const QDBusObjectPath& device,
                     const QString& shown, const QDBusMessage* message) {
    // Any question still held is refused with Canceled first. This includes the display kinds,
    // which hold nothing themselves, so a DisplayPinCode arriving after a RequestPinCode cancels
    // the latter.
    refusePending("org.bluez.Error.Canceled");
    if (message) {
        // Keeps Qt from sending the slot's return value as the reply; the copy in pending_ is
        // answered later instead.
        message->setDelayedReply(true);
        pending_ = *message;
        pendingKind_ = kind;
    }
    // describe_ supplies only the address and name; kind and shown are set here.
    PairingRequest request = describe_(device.path());
    request.kind = kind;
    request.shown = shown;
    emit requested(request);
}

void BluezAgent::refusePending(const char* errorName) {
    // With nothing held, no reply is sent.
    if (pendingKind_ == Bluetooth::PairingKind::NoRequest) {
        return;
    }
    bus_.send(pending_.createErrorReply(QLatin1String(errorName),
                                        QStringLiteral("The user did not answer")));
    pendingKind_ = Bluetooth::PairingKind::NoRequest;
    pending_ = QDBusMessage();
}

void BluezAgent::answer(const QString& text) {
    // The kind is read and cleared before replying, so whatever reply is built, the held call
    // counts as answered.
    const Bluetooth::PairingKind kind = pendingKind_;
    if (kind == Bluetooth::PairingKind::NoRequest) {
        // With no question held, this only tells the window to clear its question.
        emit requested(PairingRequest{});
        return;
    }
    pendingKind_ = Bluetooth::PairingKind::NoRequest;
    QDBusMessage reply;
    switch (kind) {
        case Bluetooth::PairingKind::PinCode:
            // A PIN is sent back as the trimmed text.
            reply = pending_.createReply(text.trimmed());
            break;
        case Bluetooth::PairingKind::Passkey: {
            bool ok = false;
            // " 012345 " is accepted as 12345. "1000000", "abc" and "-1" are answered with a
            // Rejected error rather than a number.
            const uint passkey = text.trimmed().toUInt(&ok);
            reply = ok && passkey <= 999999
                        ? pending_.createReply(passkey)
                        : pending_.createErrorReply(QStringLiteral("org.bluez.Error.Rejected"),
                                                    QStringLiteral("Not a passkey"));
            break;
        }
        default:
            // This covers Confirmation, which both RequestConfirmation and RequestAuthorization
            // use; an empty reply means yes. The display kinds are never held, so they never reach
            // this point.
            reply = pending_.createReply();
            break;
    }
    bus_.send(reply);
    pending_ = QDBusMessage();
    emit requested(PairingRequest{});
}

void BluezAgent::reject() {
    // A declined confirmation is answered Rejected; a declined PIN or passkey entry is answered
    // Canceled.
    refusePending(pendingKind_ == Bluetooth::PairingKind::Confirmation
                      ? "org.bluez.Error.Rejected"
                      : "org.bluez.Error.Canceled");
    emit requested(PairingRequest{});
}

void BluezAgent::Release() {
    if (!fromBluez()) {
        return;
    }
    // BlueZ is dropping the agent, so a question still held is refused.
    refusePending("org.bluez.Error.Canceled");
}

QString BluezAgent::RequestPinCode(const QDBusObjectPath& device, const QDBusMessage& message) {
    if (!fromBluez()) {
        return {};
    }
    // The return value is not sent, because the reply was made delayed in ask. The same holds for
    // RequestPasskey below.
    ask(Bluetooth::PairingKind::PinCode, device, QString(), &message);
    return {};
}

void BluezAgent::DisplayPinCode(const QDBusObjectPath& device, const QString& pinCode) {
    if (!fromBluez()) {
        return;
    }
    ask(Bluetooth::PairingKind::DisplayPinCode, device, pinCode, nullptr);
}

uint BluezAgent::RequestPasskey(const QDBusObjectPath& device, const QDBusMessage& message) {
    if (!fromBluez()) {
        return 0;
    }
    ask(Bluetooth::PairingKind::Passkey, device, QString(), &message);
    return 0;
}

// The count of digits entered so far, the unnamed third parameter, is ignored.
void BluezAgent::DisplayPasskey(const QDBusObjectPath& device, uint passkey, ushort) {
    if (!fromBluez()) {
        return;
    }
    ask(Bluetooth::PairingKind::DisplayPasskey, device, passkeyText(passkey), nullptr);
}

void BluezAgent::RequestConfirmation(const QDBusObjectPath& device, uint passkey,
                                     const QDBusMessage& message) {
    if (!fromBluez()) {
        return;
    }
    ask(Bluetooth::PairingKind::Confirmation, device, passkeyText(passkey), &message);
}

void BluezAgent::RequestAuthorization(const QDBusObjectPath& device, const QDBusMessage& message) {
    if (!fromBluez()) {
        return;
    }
    ask(Bluetooth::PairingKind::Confirmation, device, QString(), &message);
}

void BluezAgent::AuthorizeService(const QDBusObjectPath&, const QString&) {
    if (!fromBluez()) {
        return;
    }
    // Only devices we pair with reach us; their services are what the user wanted.
}

void BluezAgent::Cancel() {
    if (!fromBluez()) {
        return;
    }
    // Unlike refusePending, this drops the held call without replying, since Cancel tells the
    // agent that BlueZ no longer waits for an answer.
    pendingKind_ = Bluetooth::PairingKind::NoRequest;
    pending_ = QDBusMessage();
    emit requested(PairingRequest{});
}

}  // namespace scoutel
