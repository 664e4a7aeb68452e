#include "app/exit.hpp"

#include <chrono>
#include <string>

#include "platform/platform.hpp"

namespace ostrel {

namespace {

[[noreturn]] void fail_for_standard_output(const platform::Error& error) {
    fail_unrecoverable("Failed to write to standard output", error.description);
}

}  // namespace

// The console writer reports a failed write at the next text for that stream.
void print_out(std::string_view text) {
    if (auto error = platform::write_console(platform::Stream::out, text)) fail_for_standard_output(*error);
}

void print_err(std::string_view text) {
    // With standard error gone there is nobody left to tell.
    if (platform::write_console(platform::Stream::err, text)) throw ExitRequest{101};
}

void check_console() {
    if (auto error = platform::console_failure(platform::Stream::out)) fail_for_standard_output(*error);
    if (platform::console_failure(platform::Stream::err)) throw ExitRequest{101};
}

void show_printed() {
    (void)platform::flush_console(std::chrono::steady_clock::time_point::max());
    check_console();
}

int exit_code_after_output(int code) {
    // A console still stuck says nothing more; 101 has told its failure already.
    if (!platform::drain_console_at_exit() || code == 101) return code;
    try {
        check_console();
    } catch (const ExitRequest& failed) {
        return failed.code;
    }
    return code;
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
