#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QStringList>

#include "bluetooth-platform.h"

namespace scoutel::test {

class FakeBluetoothPlatform;

// A discovery whose found devices the test reports by hand.
class FakeInquiry : public BluetoothInquiry {
  public:
    explicit FakeInquiry(FakeBluetoothPlatform& platform);
    ~FakeInquiry() override;

    void setDeviceFound(DeviceFound callback) override { deviceFound = std::move(callback); }
    void start(CallDone done) override;
    void stop() override;

    FakeBluetoothPlatform& platform;
    DeviceFound deviceFound;
    bool running = false;
};

// A Bluetooth platform whose adapter, permission and devices the test sets.
// Like the real one it answers on a later turn of the event loop; with
// `holdConnects` set, connection attempts stay pending until the test ends them.
class FakeBluetoothPlatform : public BluetoothPlatform {
  public:
    bool classicOn = true;
    BluetoothManagerState state = BluetoothManagerState::PoweredOn;
    BluetoothAuthorization permission = BluetoothAuthorization::AllowedAlways;
    bool inquiryAvailable = true;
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

    int inquiriesCreated = 0;
    int inquiriesStopped = 0;
    int inquiriesAlive = 0;
    FakeInquiry* lastInquiry = nullptr;
    QStringList connectAttempts;
    QStringList pairAttempts;
    QStringList cancelled;
    QStringList closedConnections;
    QStringList removed;
    QList<bool> powerRequests;
    QHash<QString, CallDone> pendingConnects;

    bool isClassicPoweredOn() override { return classicOn; }
    BluetoothManagerState centralState() override { return state; }
    BluetoothAuthorization authorization() override { return permission; }

    std::unique_ptr<BluetoothInquiry> createInquiry() override {
        if (!inquiryAvailable) {
            return nullptr;
        }
        ++inquiriesCreated;
        auto inquiry = std::make_unique<FakeInquiry>(*this);
        lastInquiry = inquiry.get();
        return inquiry;
    }

    QList<FoundDevice> knownDevices() override { return known; }

    void openConnection(const QString& address, CallDone done) override {
        connectAttempts.append(address);
        pendingConnects.insert(address, std::move(done));
        if (!holdConnects) {
            later([this, address] { finishConnect(address); });
        }
    }

    // Ends a pending connection attempt with its listed outcome.
    void finishConnect(const QString& address) {
        const CallDone done = pendingConnects.take(address);
        if (!done) {
            return;
        }
        const CallResult result = connectResult.value(address);
        if (result.ok()) {
            connected.insert(address);
            emit connectionChanged(address);
        }
        done(result);
    }

    void cancelConnection(const QString& address) override {
        if (pendingConnects.remove(address) > 0) {
            cancelled.append(address);
        }
    }

    void closeConnection(const QString& address, CallDone done) override {
        closedConnections.append(address);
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
            classicOn = on;
            state = on ? BluetoothManagerState::PoweredOn : BluetoothManagerState::PoweredOff;
            emit stateChanged();
            done(CallResult{});
        });
    }

    QStringList pairingAnswers;
    int pairingRejections = 0;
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
        if (lastInquiry && lastInquiry->running && lastInquiry->deviceFound) {
            FoundDevice device;
            device.name = name;
            device.address = address;
            device.rssi = rssi;
            lastInquiry->deviceFound(device);
        }
    }

    template <typename F>
    void later(F f) {
        QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
    }
};

inline FakeInquiry::FakeInquiry(FakeBluetoothPlatform& owner) : platform(owner) {
    ++platform.inquiriesAlive;
}

inline FakeInquiry::~FakeInquiry() {
    --platform.inquiriesAlive;
    if (platform.lastInquiry == this) {
        platform.lastInquiry = nullptr;
    }
}

inline void FakeInquiry::start(CallDone done) {
    running = platform.startResult.ok();
    // Answered on the next turn, unless the discovery is gone by then.
    const CallResult result = platform.startResult;
    FakeInquiry* self = this;
    FakeBluetoothPlatform* owner = &platform;
    const int created = platform.inquiriesCreated;
    platform.later([self, owner, created, result, done] {
        if (owner->lastInquiry == self && owner->inquiriesCreated == created) {
            done(result);
        }
    });
}

inline void FakeInquiry::stop() {
    running = false;
    ++platform.inquiriesStopped;
}

}  // namespace scoutel::test
