#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

namespace scoutel::test {

// A D-Bus daemon of the test's own, on a socket in a temporary folder. Its
// policy allows everything, plus `extraPolicy` (rules appended to the default
// policy, e.g. a <deny .../>).
class PrivateBus {
  public:
    explicit PrivateBus(const QString& extraPolicy = QString());
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !address_.isEmpty(); }
    const QString& address() const { return address_; }
    // A new connection to the bus under a name unique in this process.
    QDBusConnection connect();

  private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    QStringList connectionNames_;
};

// BlueZ as python3-dbusmock's bluez5 template serves it, taught BlueZ's own
// habits (tests/support/scoutel_bluez.py: readings only while discovering,
// temporary devices removed after a timeout, Connected that changes), on a
// private bus standing in for the system bus.
class MockBluez {
  public:
    explicit MockBluez(PrivateBus& bus);
    ~MockBluez();
    MockBluez(const MockBluez&) = delete;
    MockBluez& operator=(const MockBluez&) = delete;

    // Whether the mock owns org.bluez on the bus.
    bool isReady() const { return ready_; }
    // Ends the mock, as when BlueZ stops or restarts.
    void stop();

    // org.bluez.Mock calls; each returns the new object path.
    QString addAdapter(const QString& name, const QString& alias);
    QString addDevice(const QString& adapter, const QString& address, const QString& alias);
    // How long an unpaired device outlives the discovery that found it
    // (BlueZ's TemporaryTimeout, 30 s unless set).
    void setTemporaryTimeout(int seconds);
    // A discovery hears the device at `rssi` dBm.
    void hear(const QString& device, int rssi);
    // Changes properties and sends PropertiesChanged, as BlueZ does.
    void updateProperties(const QString& path, const QString& interface,
                          const QVariantMap& properties);
    // Adds a property without telling anyone.
    void addProperty(const QString& path, const QString& interface, const QString& name,
                     const QVariant& value);
    // Replaces a method's body with Python code (e.g. a raise).
    void addMethod(const QString& path, const QString& interface, const QString& name,
                   const QString& code);
    QVariant property(const QString& path, const QString& interface, const QString& name);
    // Calls a method of an object and returns the reply (or error).
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {});

  private:
    QDBusConnection bus_;
    QProcess mock_;
    bool ready_ = false;
};

// Python for the mock's Device1.Pair that pairs the way BlueZ does with a
// printer that wants a PIN: it asks the agent registered by `agentBusName`
// for the PIN (waiting, like BlueZ, for the user to type it), and pairs only
// when the answer is `expectedPin`. An agent's refusal fails the pairing as
// AuthenticationCanceled, a wrong PIN as AuthenticationFailed. The mock serves
// nothing else while it waits.
QString agentPair(const QString& agentBusName, const QString& expectedPin);

// Python for the mock's Device1.Connect that pages for `seconds` before it
// connects. The mock serves nothing else meanwhile.
QString slowConnect(int seconds);

}  // namespace scoutel::test
