#pragma once

#include <QDBusError>
#include <QString>

namespace scoutel {

// I/O status numbers that BlueZ's D-Bus errors stand for where the tool shows
// a status (a failed connection or scan start). 0 is success.
namespace BluezStatus {

inline constexpr int kSuccess = 0;
inline constexpr int kError = static_cast<int>(0xE00002BC);         // general failure
inline constexpr int kNoDevice = static_cast<int>(0xE00002C0);      // no such adapter or device
inline constexpr int kUnsupported = static_cast<int>(0xE00002C7);   // not supported or available
inline constexpr int kBusy = static_cast<int>(0xE00002D5);          // already in progress
inline constexpr int kTimeout = static_cast<int>(0xE00002D6);       // no answer in time
inline constexpr int kNotReady = static_cast<int>(0xE00002D8);      // adapter not powered
inline constexpr int kNotPermitted = static_cast<int>(0xE00002E2);  // refused to us

// The status of a D-Bus call's outcome; a call without error is kSuccess.
int fromError(const QDBusError& error);

}  // namespace BluezStatus

}  // namespace scoutel
