// One line of standard input, read a byte at a time so nothing past the line
// end is taken from the stream (the next reader gets the next line).
#include <unistd.h>

#include <cerrno>

#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

Result<std::string> read_stdin_line() {
    std::string line;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        if (n == 0) break;
        line += c;
        if (c == '\n') break;
    }
    if (!is_valid_utf8(line)) return Error{"stream did not contain valid UTF-8"};
    return line;
}

}  // namespace ostrel::platform
