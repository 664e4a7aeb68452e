#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "core/shown_text.hpp"
#include "platform/console_stream.hpp"
#include "platform/posix/posix_fd.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

void prepare_process() {
    std::signal(SIGPIPE, SIG_IGN);
    // Fixed thresholds: glibc would otherwise raise them after each large
    // free and keep whatever the biggest body ever was. A poll's usual
    // blocks, up to a few megabytes for a router with thousands of backends,
    // come from the heap and stay there for the next poll (handing them back
    // costs a page fault per page on every poll); anything larger is mapped
    // for itself and goes back to the system as soon as it is freed.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

std::optional<Error> write_stream(Stream stream, std::string_view utf8) {
    const int fd = stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
    // A terminal acts on control characters (a body from the network could
    // set the title, clear the screen, write the clipboard): it gets their
    // pictures. A pipe or a file keeps the bytes as the program made them.
    if (isatty(fd)) return write_all(fd, with_control_pictures(utf8));
    return write_all(fd, utf8);
}

// Under systemd the console goes to the journal: there is no log file, and
// nothing to leave.
void leave_own_console() {}

std::optional<std::string> log_file_path() { return std::nullopt; }

}  // namespace ostrel::platform
