#include <cerrno>
#include <cstring>
#include <string>

#include "core/os_error_text.hpp"
#include "platform/os_error.hpp"

namespace ostrel::platform {

Error os_error(unsigned long code, std::string_view what_failed) {
    char buffer[256];
    // GNU strerror_r returns the message, possibly not in `buffer`.
    const char* message = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    return Error{os_error_text(code, message, what_failed)};
}

Error last_os_error(std::string_view what_failed) { return os_error(static_cast<unsigned long>(errno), what_failed); }

}  // namespace ostrel::platform
