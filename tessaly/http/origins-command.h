#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tessaly {

/// `tessaly origins list|allow ORIGIN [--raw]|deny ORIGIN|forget ORIGIN`:
/// shows or changes the remembered answers of TESSALY_ALLOWED_ORIGINS=ask in
/// `store`'s file (the default location when empty). `--raw` lets the origin
/// send raw printer commands as well, whatever TESSALY_ALLOWED_ORIGINS says;
/// `allow` without it takes that back. `arguments` are the words after
/// "origins". Returns the exit status: 0 done, 1 the file could not be
/// written or the origin was not remembered, 2 a usage error.
int runOriginsCommand(std::vector<std::string> arguments, std::ostream& out, std::ostream& err,
                      const std::string& storePath = "");

}  // namespace tessaly
