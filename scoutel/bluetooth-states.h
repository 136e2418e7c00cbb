#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace scoutel {

// The states the tool tells apart, shared by the model, the BlueZ layer and
// the views. The views name them (Bluetooth.PoweredOff, Bluetooth.PinCode …)
// instead of comparing numbers.
namespace Bluetooth {
Q_NAMESPACE
QML_ELEMENT

// The adapter as the system reports it. The numbers appear in the diagnostic
// lines, so they stay put.
enum class AdapterState : int {
    ServiceMissing = 0,  // the Bluetooth service is not running
    Switching = 1,       // the adapter is being switched on or off
    NoAdapter = 2,       // the service runs without an adapter
    AccessDenied = 3,    // the bus refuses our calls to the service
    PoweredOff = 4,
    PoweredOn = 5,
};
Q_ENUM_NS(AdapterState)

// Whether the desktop lets the tool use Bluetooth.
enum class Permission : int {
    Unknown = 0,  // the service does not answer (yet)
    Blocked = 1,  // the radio is blocked (rfkill)
    Denied = 2,   // the bus policy refuses our calls
    Allowed = 3,
};
Q_ENUM_NS(Permission)

// What a pairing device asks the user for.
enum class PairingKind : int {
    NoRequest = 0,
    PinCode = 1,         // type the PIN the device expects
    Passkey = 2,         // type the six-digit passkey
    Confirmation = 3,    // does the device show this passkey? yes or no
    DisplayPinCode = 4,  // type this PIN on the device
    DisplayPasskey = 5,  // type this passkey on the device
};
Q_ENUM_NS(PairingKind)

// What the user last asked of a listed device, as far as it is still under way
// or its failure is still to be read.
enum class RowState : int {
    Idle = 0,
    Pairing = 1,
    Connecting = 2,
    Failed = 3,
};
Q_ENUM_NS(RowState)

}  // namespace Bluetooth

}  // namespace scoutel
