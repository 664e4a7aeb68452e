#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/os_error.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

void prepare_process() { std::signal(SIGPIPE, SIG_IGN); }

std::optional<Error> write_console(Stream stream, std::string_view utf8) {
    const int fd = stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
    while (!utf8.empty()) {
        const ssize_t n = ::write(fd, utf8.data(), utf8.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        utf8.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

}  // namespace ostrel::platform
