#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>

#include <functional>

#include "bluetooth-platform.h"

namespace scoutel {

// The pairing agent BlueZ asks for PINs, passkeys and confirmations while the
// window is open. Each question is put to the window and answered when the user
// does; BlueZ waits on our delayed reply meanwhile. One question at a time: a
// new one replaces (and refuses) an unanswered one. Only BlueZ may ask: the
// agent sits on the system bus, where any program could call it.
class BluezAgent : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.bluez.Agent1")

  public:
    static constexpr const char* kPath = "/com/mirelo/Scoutel/agent";
    static constexpr const char* kCapability = "KeyboardDisplay";

    // `describe` gives the address and name of a device object path;
    // `bluezOwner` the unique bus name of the BlueZ we talk to.
    BluezAgent(QDBusConnection bus, std::function<PairingRequest(const QString&)> describe,
               std::function<QString()> bluezOwner, QObject* parent = nullptr);

    void answer(const QString& text);
    void reject();

  signals:
    void requested(const scoutel::PairingRequest& request);

  public slots:
    void Release();
    QString RequestPinCode(const QDBusObjectPath& device, const QDBusMessage& message);
    void DisplayPinCode(const QDBusObjectPath& device, const QString& pinCode);
    uint RequestPasskey(const QDBusObjectPath& device, const QDBusMessage& message);
    void DisplayPasskey(const QDBusObjectPath& device, uint passkey, ushort entered);
    void RequestConfirmation(const QDBusObjectPath& device, uint passkey,
                             const QDBusMessage& message);
    void RequestAuthorization(const QDBusObjectPath& device, const QDBusMessage& message);
    void AuthorizeService(const QDBusObjectPath& device, const QString& uuid);
    void Cancel();

  private:
    void ask(Bluetooth::PairingKind kind, const QDBusObjectPath& device, const QString& shown,
             const QDBusMessage* message);
    void refusePending(const char* errorName);
    // Whether the call being served comes from BlueZ; refuses it otherwise.
    bool fromBluez();

    QDBusConnection bus_;
    std::function<PairingRequest(const QString&)> describe_;
    std::function<QString()> bluezOwner_;
    Bluetooth::PairingKind pendingKind_ = Bluetooth::PairingKind::NoRequest;
    QDBusMessage pending_;
};

}  // namespace scoutel
