#include "app/exit.hpp"

#include <string>

#include "platform/platform.hpp"

namespace ostrel {

void print_out(std::string_view text) {
    if (auto error = platform::write_console(platform::Stream::out, text)) {
        fail_unrecoverable("Failed to write to standard output", error->description);
    }
}

void print_err(std::string_view text) {
    // With standard error gone there is nobody left to tell.
    if (platform::write_console(platform::Stream::err, text)) throw ExitRequest{101};
}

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
