#include "app/console.hpp"

#include <chrono>

#include "app/exit.hpp"
#include "platform/platform.hpp"

namespace ostrel {

namespace {

[[noreturn]] void fail_for_standard_output(const platform::Error& error) {
    fail_unrecoverable("Failed to write to standard output", error.description);
}

}  // namespace

// The console writer reports a failed write at the next text for that stream.
void print_out(std::string_view text) {
    if (auto written = platform::write_console(platform::Stream::out, text); !written.ok()) {
        fail_for_standard_output(written.error());
    }
}

void print_err(std::string_view text) {
    if (!platform::write_console(platform::Stream::err, text).ok()) throw ExitRequest{101};
}

void check_console() {
    if (auto out = platform::console_failure(platform::Stream::out); !out.ok()) fail_for_standard_output(out.error());
    if (!platform::console_failure(platform::Stream::err).ok()) throw ExitRequest{101};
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

}  // namespace ostrel
