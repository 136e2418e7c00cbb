/*
 * Gives GoogleTest readable failure messages for the Qt strings, string lists and colours the
 * tests compare, and for the tool's Bluetooth state enums. GoogleTest finds each PrintTo by
 * argument-dependent lookup, so every overload sits in the namespace of the type it prints. All
 * four enum printers share printEnum, which shows the enumerator's key beside its number.
 */
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <ostream>

// Readable failure messages for the Qt values the tests compare.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& value, std::ostream* out) {
    *out << '"' << value.toStdString() << '"';
}
inline void PrintTo(const QStringList& value, std::ostream* out) {
    *out << '[' << value.join(QStringLiteral(" | ")).toStdString() << ']';
}
inline void PrintTo(const QColor& value, std::ostream* out) {
    *out << value.name(QColor::HexArgb).toStdString();
}
QT_END_NAMESPACE

#include <QMetaEnum>

#include "bluetooth-states.h"

// The tool's states by name, as the views use them.
namespace scoutel::Bluetooth {
template <typename Enum>
void printEnum(Enum value, std::ostream* out) {
    // valueToKey gives null for a number that is no enumerator, such as a cast int, and then the
    // output reads like "? (7)".
    const char* key = QMetaEnum::fromType<Enum>().valueToKey(static_cast<int>(value));
    *out << (key ? key : "?") << " (" << static_cast<int>(value) << ')';
}
inline void PrintTo(AdapterState value, std::ostream* out) {
    printEnum(value, out);
}
inline void PrintTo(Permission value, std::ostream* out) {
    printEnum(value, out);
}
inline void PrintTo(PairingKind value, std::ostream* out) {
    printEnum(value, out);
}
inline void PrintTo(RowState value, std::ostream* out) {
    printEnum(value, out);
}
}  // namespace scoutel::Bluetooth
