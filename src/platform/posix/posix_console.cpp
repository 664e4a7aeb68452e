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
    // A fixed threshold: glibc would otherwise raise it after each large free
    // and keep the buffers of the next big response body in the heap.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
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
