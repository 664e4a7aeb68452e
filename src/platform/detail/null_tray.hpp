// The stand-in tray for a Linux run without a session bus: it accepts
// everything and shows nothing.
#pragma once

#include <memory>

#include "platform/tray.hpp"

namespace ostrel::platform {

std::unique_ptr<TrayFacility> create_null_tray_facility();

}  // namespace ostrel::platform
