/*
 * Writes the message to standard error, then throws ExitRequest with 101 or 1; a failed write is
 * ignored, so the exit code stays the same.
 */
#include "app/exit.hpp"

#include <string>

#include "platform/platform.hpp"

namespace ostrel {

void fail_unrecoverable(std::string_view text, std::string_view description) {
    std::string line;
    line.append(text).append(": ").append(description).append("\n");
    (void)platform::write_console(platform::Stream::err, line);
    throw ExitRequest{101};
}

void refuse(std::string_view message) {
    (void)platform::write_console(platform::Stream::err, message);
    throw ExitRequest{1};
}

}  // namespace ostrel
