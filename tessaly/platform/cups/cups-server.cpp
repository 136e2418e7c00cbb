/*
 * Resets libcups' remembered server to its default whenever CUPS_SERVER is set, non-empty and
 * names another server.
 */
#include "platform/cups/cups-server.h"

#include <cups/cups.h>

#include <cstdlib>
#include <cstring>

namespace tessaly {

void followServerEnvironment() {
    const char* wanted = std::getenv("CUPS_SERVER");
    if (wanted != nullptr && *wanted != '\0' && std::strcmp(wanted, cupsServer()) != 0) {
        cupsSetServer(nullptr);
    }
}

}  // namespace tessaly
