#include <cerrno>
#include <cstring>
#include <string>

#include "platform/os_error.hpp"

namespace ostrel::platform {

Error os_error(unsigned long code) {
    char buffer[256];
    // GNU strerror_r returns the message, possibly not in `buffer`.
    const char* message = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    return Error{std::string(message) + " (os error " + std::to_string(code) + ")"};
}

Error last_os_error() { return os_error(static_cast<unsigned long>(errno)); }

}  // namespace ostrel::platform
