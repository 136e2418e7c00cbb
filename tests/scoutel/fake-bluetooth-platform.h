/*
 * Stands in for the Bluetooth platform in tests: public fields set what the adapter, the
 * permission and the devices report, and other fields record each request made. Requests that
 * would take time are answered through later, which queues the work on the object's event loop, so
 * callbacks and signals such as connectionChanged run only once the test spins the loop.
 * Connection attempts wait in pendingConnects until finishConnect runs, which lets a test hold
 * them with holdConnects, cancel them or end them by hand. FakeDiscovery objects register with
 * their platform through lastDiscovery and the counters, and report feeds found devices to the
 * most recently created discovery while it runs.
 */
#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QStringList>

#include "bluetooth-platform.h"

namespace scoutel::test {

class FakeBluetoothPlatform;

// A discovery whose found devices the test reports by hand.
class FakeDiscovery : public BluetoothDiscovery {
  public:
    explicit FakeDiscovery(FakeBluetoothPlatform& platform);
    ~FakeDiscovery() override;

    void setDeviceFound(DeviceFound callback) override { deviceFound = std::move(callback); }
    void start(CallDone done) override;
    void stop() override;

    // The owning platform must outlive this discovery, since the constructor, destructor, start
    // and stop all write to it.
    FakeBluetoothPlatform& platform;
    DeviceFound deviceFound;
    // Set by start from the platform's start result and cleared by stop; report delivers only
    // while it is true.
    bool running = false;
};

// A Bluetooth platform whose adapter, permission and devices the test sets.
// Like the real one it answers on a later turn of the event loop; with
// `holdConnects` set, connection attempts stay pending until the test ends them.
class FakeBluetoothPlatform : public BluetoothPlatform {
  public:
    bool powered = true;
    Bluetooth::AdapterState state = Bluetooth::AdapterState::PoweredOn;
    Bluetooth::Permission access = Bluetooth::Permission::Allowed;
    bool discoveryAvailable = true;
    CallResult startResult;
    // Outcome of a connection attempt, a pairing, a disconnect by address;
    // success when not listed.
    QHash<QString, CallResult> connectResult;
    QHash<QString, CallResult> pairResult;
    QHash<QString, CallResult> closeResult;
    bool holdConnects = false;
    QSet<QString> connected;
    QSet<QString> paired;
    QList<FoundDevice> known;

    // Created counts every discovery ever made, alive only those not yet destroyed; created also
    // tags pending start answers.
    int discoveriesCreated = 0;
    int discoveriesStopped = 0;
    int discoveriesAlive = 0;
    // Non-owning; cleared by the destructor of the discovery it points at, so report and late
    // start answers never reach a destroyed object.
    FakeDiscovery* lastDiscovery = nullptr;
    QStringList connectAttempts;
    QStringList pairAttempts;
    QStringList cancelled;
    QStringList closedConnections;
    QStringList removed;
    QList<bool> powerRequests;
    // Callbacks of connection attempts not yet answered, one per address; a second attempt for the
    // same address replaces the first callback.
    QHash<QString, CallDone> pendingConnects;

    bool isPoweredOn() override { return powered; }
    Bluetooth::AdapterState adapterState() override { return state; }
    Bluetooth::Permission permission() override { return access; }

    std::unique_ptr<BluetoothDiscovery> createDiscovery() override {
        // Returns null when discovery is switched off, and then counts nothing.
        if (!discoveryAvailable) {
            return nullptr;
        }
        ++discoveriesCreated;
        auto discovery = std::make_unique<FakeDiscovery>(*this);
        lastDiscovery = discovery.get();
        return discovery;
    }

    QList<FoundDevice> knownDevices() override { return known; }

    void openConnection(const QString& address, CallDone done) override {
        connectAttempts.append(address);
        pendingConnects.insert(address, std::move(done));
        if (!holdConnects) {
            // Without holdConnects the answer comes on a later turn; with it, the test must call
            // finishConnect itself.
            later([this, address] { finishConnect(address); });
        }
    }

    // Ends a pending connection attempt with its listed outcome.
    void finishConnect(const QString& address) {
        // take removes the entry, so an attempt that was cancelled or already answered finds
        // nothing and runs no callback.
        const CallDone done = pendingConnects.take(address);
        if (!done) {
            return;
        }
        const CallResult result = connectResult.value(address);
        // Only success marks the address connected and signals the change; the callback gets the
        // result either way, after the signal.
        if (result.ok()) {
            connected.insert(address);
            emit connectionChanged(address);
        }
        done(result);
    }

    void cancelConnection(const QString& address) override {
        // Only an attempt still pending counts as cancelled; its callback is dropped without being
        // called.
        if (pendingConnects.remove(address) > 0) {
            cancelled.append(address);
        }
    }

    void closeConnection(const QString& address, CallDone done) override {
        closedConnections.append(address);
        // done is copied into the queued call, which picks the outcome by address the same way a
        // connection attempt does.
        later([this, address, done] {
            const CallResult result = closeResult.value(address);
            if (result.ok()) {
                connected.remove(address);
                emit connectionChanged(address);
            }
            done(result);
        });
    }

    bool isConnected(const QString& address) override { return connected.contains(address); }
    bool isPaired(const QString& address) override { return paired.contains(address); }

    void pairDevice(const QString& address, CallDone done) override {
        pairAttempts.append(address);
        later([this, address, done] {
            const CallResult result = pairResult.value(address);
            if (result.ok()) {
                paired.insert(address);
            }
            done(result);
        });
    }

    void removeDevice(const QString& address, CallDone done) override {
        removed.append(address);
        // Removal never fails: it drops the address from both paired and connected and answers
        // with a default result.
        later([this, address, done] {
            paired.remove(address);
            connected.remove(address);
            emit deviceRemoved(address);
            done(CallResult{});
        });
    }

    void setPowered(bool on, CallDone done) override {
        powerRequests.append(on);
        later([this, on, done] {
            // Power and adapter state change together, so isPoweredOn and adapterState stay
            // consistent.
            powered = on;
            state = on ? Bluetooth::AdapterState::PoweredOn : Bluetooth::AdapterState::PoweredOff;
            emit stateChanged();
            done(CallResult{});
        });
    }

    QStringList pairingAnswers;
    int pairingRejections = 0;
    // Records the text and emits a fresh, default-constructed request.
    void answerPairingRequest(const QString& text) override {
        pairingAnswers.append(text);
        emit pairingRequested(PairingRequest{});
    }
    void rejectPairingRequest() override {
        ++pairingRejections;
        emit pairingRequested(PairingRequest{});
    }

    // Reports a device through the running discovery, as the system would.
    void report(const QString& name, const QString& address, std::optional<int> rssi) {
        // Dropped silently when no discovery exists, when it is stopped or failed to start, or
        // when no callback was set.
        if (lastDiscovery && lastDiscovery->running && lastDiscovery->deviceFound) {
            FoundDevice device;
            device.name = name;
            device.address = address;
            device.rssi = rssi;
            lastDiscovery->deviceFound(device);
        }
    }

    template <typename F>
    void later(F f) {
        // Queued on this object, so f runs from the event loop of the object's thread and never
        // inside the call that schedules it.
        QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
    }
};

inline FakeDiscovery::FakeDiscovery(FakeBluetoothPlatform& owner) : platform(owner) {
    ++platform.discoveriesAlive;
}

inline FakeDiscovery::~FakeDiscovery() {
    --platform.discoveriesAlive;
    if (platform.lastDiscovery == this) {
        platform.lastDiscovery = nullptr;
    }
}

inline void FakeDiscovery::start(CallDone done) {
    // running is set at once from the configured result, so report works before the start answer
    // arrives.
    running = platform.startResult.ok();
    // Answered on the next turn, unless the discovery is gone by then.
    const CallResult result = platform.startResult;
    // Pointers are captured instead of the discovery itself, which may be gone when the queued
    // call runs; self is only compared.
    FakeDiscovery* self = this;
    FakeBluetoothPlatform* owner = &platform;
    // A later discovery may reuse the address of a destroyed one, so the creation count must also
    // match before done is called.
    const int created = platform.discoveriesCreated;
    platform.later([self, owner, created, result, done] {
        if (owner->lastDiscovery == self && owner->discoveriesCreated == created) {
            done(result);
        }
    });
}

inline void FakeDiscovery::stop() {
    // Stopping sends no answer; it only blocks further reports and counts the stop.
    running = false;
    ++platform.discoveriesStopped;
}

}  // namespace scoutel::test
