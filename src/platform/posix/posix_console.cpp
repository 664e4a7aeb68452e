#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/posix/posix_fd.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

void prepare_process() {
    std::signal(SIGPIPE, SIG_IGN);
    // A fixed threshold: glibc would otherwise raise it after each large free
    // and keep the buffers of the next big response body in the heap.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

std::optional<Error> write_console(Stream stream, std::string_view utf8) {
    return write_all(stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO, utf8);
}

}  // namespace ostrel::platform
