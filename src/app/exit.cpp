/*
 * Both functions write their message to standard error, then throw ExitRequest carrying the same
 * text. The write's result is ignored, since the exit follows either way.
 */
#include "app/exit.hpp"

#include <string>
#include <utility>

#include "platform/platform.hpp"

namespace ostrel {

void fail_unrecoverable(std::string_view text, std::string_view description) {
    std::string line;
    line.append(text).append(": ").append(description).append("\n");
    (void)platform::write_console(platform::Stream::err, line);
    throw ExitRequest{101, std::move(line)};
}

void refuse(std::string_view message) {
    (void)platform::write_console(platform::Stream::err, message);
    throw ExitRequest{1, std::string(message)};
}

}  // namespace ostrel
