#include <unistd.h>

#include <cerrno>

#include "core/shown_text.hpp"
#include "platform/detail/console_stream.hpp"
#include "platform/detail/posix_fd.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

Result<> write_stream(Stream stream, std::string_view utf8) {
    const int fd = stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
    // A terminal acts on control characters (a body from the network could
    // set the title, clear the screen, write the clipboard): it gets their
    // pictures. A pipe or a file keeps the bytes as the program made them.
    if (isatty(fd)) return write_all(fd, with_control_pictures(utf8));
    return write_all(fd, utf8);
}

}  // namespace ostrel::platform
