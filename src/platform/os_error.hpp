// The operating system's description of an error code, in one form on both
// platforms: "<message> (os error <code>)". Where the system left no code (0),
// `what_failed` says what went wrong instead of the system's text for success.
#pragma once

#include <string_view>

#include "platform/platform.hpp"

namespace ostrel::platform {

Error os_error(unsigned long code, std::string_view what_failed = {});
// errno on Linux, GetLastError() on Windows.
Error last_os_error(std::string_view what_failed = {});

}  // namespace ostrel::platform
