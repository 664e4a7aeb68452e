// The operating system's description of an error code, in one form on both
// platforms: "<message> (os error <code>)".
#pragma once

#include "platform/platform.hpp"

namespace ostrel::platform {

Error os_error(unsigned long code);
// errno on Linux, GetLastError() on Windows.
Error last_os_error();

}  // namespace ostrel::platform
