#pragma once

#include "http/peer-check.h"

namespace tessaly {

/// Only the user's own programs may call: a connection whose other end is a
/// socket of another account, or whose owner the system cannot tell, is
/// refused. With `allowRemote` (TESSALY_ALLOW_REMOTE=1) a peer from a
/// non-loopback address that is no socket of this computer is another
/// computer, and is let through as that setting asks. Empty (no check) on a
/// system that cannot tell who owns a socket.
PeerCheck ownAccountOnly(bool allowRemote);

}  // namespace tessaly
