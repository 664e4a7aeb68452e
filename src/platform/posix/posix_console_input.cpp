// One line of standard input, read a byte at a time so nothing past the line
// end is taken from the stream (the next reader gets the next line).
#include <unistd.h>

#include <cerrno>

#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

LineRead read_stdin_line() {
    LineRead line;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            line.error = last_os_error();
            return line;
        }
        if (n == 0) break;
        line.text += c;
        if (c == '\n') break;
    }
    if (!is_valid_utf8(line.text)) line.error = Error{"stream did not contain valid UTF-8"};
    return line;
}

}  // namespace ostrel::platform
