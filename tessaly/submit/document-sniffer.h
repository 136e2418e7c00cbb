#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

/// The type sent to the scheduler for a document in a printer's own language
/// (ZPL, EPL, ESC/POS): it passes every filter untouched.
inline constexpr std::string_view kRawDocumentType = "application/vnd.cups-raw";

/// The document type of an upload that came without one: first from its
/// content (`head`, its first bytes: PDF, PNG, JPEG, TIFF, PostScript, and
/// the printer languages ZPL, EPL and ESC/POS), then from the file name
/// (.zpl, .epl and .prn are printer languages; .png, .jpg/.jpeg, .tif/.tiff),
/// then plain text as text/plain; anything else is taken for PDF, as before.
std::string sniffDocumentType(std::string_view head, const std::string& fileName);

/// The document type the content alone shows (PDF, PostScript, PNG, JPEG,
/// TIFF, or kRawDocumentType for ZPL, EPL and ESC/POS); none for content
/// that could be many things (text, or bytes no rule knows).
std::optional<std::string> documentTypeFromContent(std::string_view head);

/// The document type a file name's extension names, ignoring case: .pdf,
/// .png, .jpg/.jpeg, .tif/.tiff, and .zpl, .epl and .prn for printer
/// languages; nothing for any other name (each caller has its own fallback).
std::optional<std::string> documentTypeFromFileName(std::string_view fileName);

/// The first `size` bytes of a file ("" when it cannot be read).
std::string readDocumentHead(const std::string& path, std::size_t size = 512);

/// Whether a device URI reaches a driverless printer (IPP), which takes
/// only the document formats it announces, never a printer language sent raw.
bool isDriverlessDevice(std::string_view deviceURI);

}  // namespace tessaly
