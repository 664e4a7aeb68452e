#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/posix/posix_fd.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

void prepare_process() { std::signal(SIGPIPE, SIG_IGN); }

std::optional<Error> write_console(Stream stream, std::string_view utf8) {
    return write_all(stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO, utf8);
}

}  // namespace ostrel::platform
