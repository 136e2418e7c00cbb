/*
 * Runs a private D-Bus daemon and a Python dbusmock BlueZ mock for tests, so code under test can
 * talk to a fake Bluetooth stack without the machine's system bus. PrivateBus writes a bus
 * configuration into its temporary folder, starts the daemon and reads back its address; connect
 * hands out named connections to it. MockBluez starts dbusmock with that address as the system bus
 * and waits until the org.bluez name appears. It then drives the mock through blocking method
 * calls on the mock interfaces. agentPair and slowConnect return Python method bodies meant for
 * addMethod.
 */
#include "private-bus.h"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <atomic>

namespace scoutel::test {

namespace {

// Upper bound, in milliseconds, for starting either process and for the readiness wait that
// follows.
constexpr int kStartTimeoutMs = 20000;

// A session-type bus listening only on a socket in the temporary folder and letting every client
// send, eavesdrop and own any name; extraPolicy is pasted inside the default policy, so it must be
// valid policy XML.
QString busConfig(const QString& socketPath, const QString& extraPolicy) {
    return QStringLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:path=%1</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "    %2\n"
               "  </policy>\n"
               "</busconfig>\n")
        .arg(socketPath, extraPolicy);
}

}  // namespace

PrivateBus::PrivateBus(const QString& extraPolicy) {
    const QString configPath = dir_.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    // Every early return leaves address_ empty, which is how a failed start shows.
    if (!config.open(QIODevice::WriteOnly)) {
        return;
    }
    config.write(busConfig(dir_.filePath(QStringLiteral("bus.socket")), extraPolicy).toUtf8());
    config.close();

    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    // --print-address=1 makes the daemon write its address to standard output, which is read
    // below.
    daemon_.setArguments({QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                          QStringLiteral("--print-address=1")});
    daemon_.start();
    if (!daemon_.waitForStarted(kStartTimeoutMs)) {
        return;
    }
    // One deadline covers all the waits for the address line together, not each wait on its own.
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!daemon_.canReadLine() && !deadline.hasExpired()) {
        // A false return means a timeout or the end of the process, so waiting stops; readLine
        // then gives whatever has arrived, possibly nothing.
        if (!daemon_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            break;
        }
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
    // Named connections are closed before the daemon is stopped, so none outlives its bus.
    for (const QString& name : connectionNames_) {
        QDBusConnection::disconnectFromBus(name);
    }
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }
}

QDBusConnection PrivateBus::connect() {
    // Connection names are process-wide in QtDBus, so one counter shared by all buses keeps each
    // name new; reusing a name would return the existing connection.
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("scoutel-test-%1").arg(++counter);
    // Recorded so that the destructor can disconnect it.
    connectionNames_.append(name);
    return QDBusConnection::connectToBus(address_, name);
}

// bus_ is connected in the initializer list, so the PrivateBus must already be running.
MockBluez::MockBluez(PrivateBus& bus) : bus_(bus.connect()) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // dbusmock's --system mode connects to the bus named in this variable, so the mock lands on
    // the private bus instead of the machine's system bus.
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
    mock_.setProcessEnvironment(environment);
    // Only standard error is forwarded; standard output stays captured and unread.
    mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The system interpreter: the module is packaged for it.
    mock_.setProgram(QStringLiteral("/usr/bin/python3"));
    mock_.setArguments({QStringLiteral("-m"), QStringLiteral("dbusmock"),
                        QStringLiteral("--system"), QStringLiteral("-t"),
                        QStringLiteral(SCOUTEL_BLUEZ_TEMPLATE)});
    mock_.start();
    if (!mock_.waitForStarted(kStartTimeoutMs)) {
        return;
    }
    const QDeadlineTimer deadline(kStartTimeoutMs);
    // Polls every 50 ms until the mock owns org.bluez, its process exits or the deadline passes;
    // ready_ is set only in the first case.
    while (!deadline.hasExpired() && mock_.state() == QProcess::Running) {
        if (bus_.interface()->isServiceRegistered(QStringLiteral("org.bluez"))) {
            ready_ = true;
            return;
        }
        QThread::msleep(50);
    }
}

MockBluez::~MockBluez() {
    stop();
}

void MockBluez::stop() {
    // A second call finds the process already stopped and only clears ready_ again.
    if (mock_.state() != QProcess::NotRunning) {
        mock_.terminate();
        mock_.waitForFinished(5000);
    }
    ready_ = false;
}

QDBusMessage MockBluez::call(const QString& path, const QString& interface, const QString& method,
                             const QVariantList& arguments) {
    // Blocking call to the org.bluez service; an error reply carries no arguments, so value(0) in
    // the callers yields an invalid QVariant and an empty string.
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), path, interface, method);
    message.setArguments(arguments);
    return bus_.call(message);
}

QString MockBluez::addAdapter(const QString& name, const QString& alias) {
    const QDBusMessage reply = call(QStringLiteral("/org/bluez"), QStringLiteral("org.bluez.Mock"),
                                    QStringLiteral("AddAdapter"), {name, alias});
    return reply.arguments().value(0).toString();
}

QString MockBluez::addDevice(const QString& adapter, const QString& address, const QString& alias) {
    const QDBusMessage reply = call(QStringLiteral("/org/bluez"), QStringLiteral("org.bluez.Mock"),
                                    QStringLiteral("AddDevice"), {adapter, address, alias});
    return reply.arguments().value(0).toString();
}

void MockBluez::setTemporaryTimeout(int seconds) {
    // The timeout is sent as an unsigned 32-bit integer.
    call(QStringLiteral("/org/bluez"), QStringLiteral("org.bluez.Mock"),
         QStringLiteral("SetTemporaryTimeout"), {QVariant::fromValue(uint(seconds))});
}

void MockBluez::hear(const QString& device, int rssi) {
    // The device path is sent as a D-Bus object path and the reading as a 16-bit signed integer.
    call(QStringLiteral("/org/bluez"), QStringLiteral("org.bluez.Mock"), QStringLiteral("Hear"),
         {QVariant::fromValue(QDBusObjectPath(device)), QVariant::fromValue<qint16>(rssi)});
}

void MockBluez::updateProperties(const QString& path, const QString& interface,
                                 const QVariantMap& properties) {
    // Goes to the target object's own mock interface, not to the org.bluez.Mock control object at
    // /org/bluez.
    call(path, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("UpdateProperties"),
         {interface, properties});
}

void MockBluez::addProperty(const QString& path, const QString& interface, const QString& name,
                            const QVariant& value) {
    call(path, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddProperty"),
         {interface, name, QVariant::fromValue(QDBusVariant(value))});
}

void MockBluez::addMethod(const QString& path, const QString& interface, const QString& name,
                          const QString& code) {
    call(path, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddMethod"),
         {interface, name, QString(), QString(), code});
}

QVariant MockBluez::property(const QString& path, const QString& interface, const QString& name) {
    const QDBusMessage reply = call(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {interface, name});
    // Get replies with a variant; unwrapping gives the plain value, or an invalid QVariant when
    // the reply carries no argument.
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

// Returns a Python body for a mocked device method: it asks the agent at agentBusName for a PIN
// with a 60 s timeout and turns any D-Bus error from that request into AuthenticationCanceled. It
// stores the PIN it got and fails with AuthenticationFailed when the PIN differs from expectedPin.
// Otherwise it marks the device paired and emits PropertiesChanged.
QString agentPair(const QString& agentBusName, const QString& expectedPin) {
    return QStringLiteral(
               "agent = self.connection.get_object('%1', '/com/mirelo/Scoutel/agent')\n"
               "try:\n"
               "    pin = agent.RequestPinCode(dbus.ObjectPath(self.path), "
               "dbus_interface='org.bluez.Agent1', timeout=60)\n"
               "except dbus.exceptions.DBusException:\n"
               "    raise dbus.exceptions.DBusException('Authentication Canceled', "
               "name='org.bluez.Error.AuthenticationCanceled')\n"
               "self.pin_received = str(pin)\n"
               "if str(pin) != '%2':\n"
               "    raise dbus.exceptions.DBusException('Authentication Failed', "
               "name='org.bluez.Error.AuthenticationFailed')\n"
               "self.paired = True\n"
               "self.props['org.bluez.Device1']['Paired'] = dbus.Boolean(True, variant_level=1)\n"
               "self.EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', "
               "'sa{sv}as', ['org.bluez.Device1', {'Paired': dbus.Boolean(True, "
               "variant_level=1)}, []])\n")
        .arg(agentBusName, expectedPin);
}

// Returns a Python body that blocks the mock for the given number of seconds, then marks the
// device connected and emits PropertiesChanged with the new value.
QString slowConnect(int seconds) {
    return QStringLiteral(
               "time.sleep(%1)\n"
               "self.connected = True\n"
               "self.props['org.bluez.Device1']['Connected'] = dbus.Boolean(True, "
               "variant_level=1)\n"
               "self.EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', "
               "'sa{sv}as', ['org.bluez.Device1', {'Connected': dbus.Boolean(True, "
               "variant_level=1)}, []])\n")
        .arg(seconds);
}

}  // namespace scoutel::test
