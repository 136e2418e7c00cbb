#pragma once

#include <memory>

#include "platform/usb-host.h"

namespace tessaly {

/// UsbHost on libusb-1.0: asynchronous bulk transfers completed by one event
/// thread per host, and transfer cancellation as the pipe abort.
std::unique_ptr<UsbHost> makeLibusbHost();

}  // namespace tessaly
