#pragma once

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
    int start() override;
    void stop() override;

    FakeBluetoothPlatform& platform;
    DeviceFound deviceFound;
    bool running = false;
};

// A Bluetooth platform whose adapter, permission and devices the test sets.
class FakeBluetoothPlatform : public BluetoothPlatform {
  public:
    bool classicOn = true;
    BluetoothManagerState state = BluetoothManagerState::PoweredOn;
    BluetoothAuthorization permission = BluetoothAuthorization::AllowedAlways;
    bool inquiryAvailable = true;
    int startStatus = 0;
    // Status of a connection attempt by address; 0 when not listed.
    QHash<QString, int> connectStatus;
    QSet<QString> connected;

    int inquiriesCreated = 0;
    int inquiriesStopped = 0;
    int inquiriesAlive = 0;
    FakeInquiry* lastInquiry = nullptr;
    QStringList connectAttempts;
    QStringList closedConnections;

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

    int openConnection(const QString& address) override {
        connectAttempts.append(address);
        const int status = connectStatus.value(address, 0);
        if (status == 0) {
            connected.insert(address);
            emit connectionChanged(address);
        }
        return status;
    }

    void closeConnection(const QString& address) override {
        closedConnections.append(address);
        connected.remove(address);
        emit connectionChanged(address);
    }

    bool isConnected(const QString& address) override { return connected.contains(address); }

    // Reports a device through the running discovery, as the system would.
    void report(const QString& name, const QString& address, std::optional<int> rssi) {
        if (lastInquiry && lastInquiry->running && lastInquiry->deviceFound) {
            lastInquiry->deviceFound(FoundDevice{name, address, rssi});
        }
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

inline int FakeInquiry::start() {
    running = platform.startStatus == 0;
    return platform.startStatus;
}

inline void FakeInquiry::stop() {
    running = false;
    ++platform.inquiriesStopped;
}

}  // namespace scoutel::test
