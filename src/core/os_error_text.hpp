// How a failed system call reads: the system's own message and its code, or,
// when the system left no code, what failed. A code of 0 means "success" to
// the system, and its message for it must never describe a failure.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// "<system message> (os error <code>)" for a real code ("Unknown error" when
// the system has no message for it). For code 0: `what_failed` (a default
// text when empty) and " (no error code from the system)".
std::string os_error_text(unsigned long code, std::string_view system_message, std::string_view what_failed);

}  // namespace ostrel
