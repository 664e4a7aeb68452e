#include "app/exit.hpp"

#include <string>

#include "platform/platform.hpp"

namespace ostrel {

namespace {

void write_or_fail(platform::Stream stream, std::string_view text) {
    if (auto error = platform::write_console(stream, text)) {
        // Nothing is left to report on; end as an unrecoverable failure.
        throw ExitRequest{101};
    }
}

}  // namespace

void print_out(std::string_view text) { write_or_fail(platform::Stream::out, text); }
void print_err(std::string_view text) { write_or_fail(platform::Stream::err, text); }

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
