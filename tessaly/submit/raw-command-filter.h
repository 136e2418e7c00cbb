#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/router.h"

namespace tessaly {

/// A command in a document that changes a printer beyond the job that
/// carries it: its configuration, network, stored files or firmware state.
struct ReconfiguringCommand {
    /// "ZPL", "EPL", "ESC/POS", "PJL" or "PostScript".
    std::string language;
    /// As the language writes it: "^JUF", "~JR", "@PJL", "exitserver".
    std::string command;
    /// What it does, in a few words.
    std::string effect;

    /// "ZPL ^JUF (saves, restores or resets the printer's configuration)".
    std::string description() const;
};

/// The first reconfiguring command in `document`, if any. ZPL is read as the
/// printer reads it: command letters in either case, line breaks between a
/// prefix and its letters ignored, and the prefixes changed by ^CC and ^CT
/// followed. EPL and ESC/POS commands are matched as written, PJL in either
/// case, PostScript operators as whole names.
std::optional<ReconfiguringCommand> findReconfiguringCommand(std::string_view document);

/// Whether `document` reaches the printer as it is, so that its commands
/// matter: everything but a PDF or a picture (told by its first bytes) that
/// is not declared as another type. `declaredType` is the request's
/// `mimeType`, if any.
bool reachesPrinterAsIs(std::string_view document, const std::optional<std::string>& declaredType);

/// What a POST /print asks to do: sending raw printer commands when its
/// upload reaches the printer as it is and holds a reconfiguring command
/// (named in the answer), else printing. A body that cannot be read is
/// printing: the route itself reports what is wrong with it.
RequestAccess printRequestAccess(const HTTPRequest& request);

}  // namespace tessaly
