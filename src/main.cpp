// ostrel-tray: watches a remote Ostrel router and shows its health in the
// notification area.
#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "app/cli.hpp"
#include "app/config.hpp"
#include "app/console.hpp"
#include "app/exit.hpp"
#include "app/logon_start.hpp"
#include "app/watch_loop.hpp"
#include "core/notices.hpp"
#include "core/one_watcher.hpp"
#include "platform/platform.hpp"
#include "platform/tray.hpp"
#include "platform/watch_claim.hpp"

#ifdef _WIN32
#include "core/text.hpp"
#endif

namespace {

// A refusal or failure in a console window of its own stays on screen until
// the user has read it.
int after_reading(int code, bool daemon) {
    using namespace ostrel;
    if (!waits_for_enter(code, daemon, platform::console_is_its_own())) return code;
    if (!platform::write_console(platform::Stream::out, press_enter_prompt).ok()) return code;
    (void)platform::flush_console(std::chrono::steady_clock::time_point::max());
    (void)platform::read_stdin_line();
    return code;
}

// A background start (the logon start) has no console to show why it ends:
// a notice tells it, besides the log's line.
void tell_in_notice(int code, bool daemon, std::string_view said) {
    using namespace ostrel;
    if (said.empty() || !tells_ending_in_notice(code, daemon, platform::runs_without_terminal())) return;
    const Notice notice = ended_notice(said);
    platform::show_ending_notice(notice.title, notice.text);
}

int run(const std::vector<std::string>& args) {
    using namespace ostrel;
    platform::prepare_process();
    bool daemon = false;
    try {
        const Args flags = parse_args(args);
        daemon = flags.daemon;
        if (flags.uninstall) {
            const int code = ostrel::uninstall_task();
            if (code != 0) return after_reading(code, false);
            // The icon leaves with the logon start.
            end_running_watcher();
            return 0;
        }
        if (flags.start_service) {
            ostrel::start_task();
            return 0;
        }
        // A logon start's lines go to the log file (and its console of its own closes).
        if (flags.daemon) platform::begin_daemon_output();
        const Config config = load_config(flags.daemon, flags.configure);
        run_watch_loop(config, flags.daemon);
    } catch (const ExitRequest& exit) {
        tell_in_notice(exit.code, daemon, exit.said);
        return after_reading(exit.code, daemon);
    } catch (const std::exception& error) {
        // Reached only by a fault of our own (or memory exhaustion): still say what happened.
        const std::string said = std::string("Unexpected failure: ") + error.what() + "\n";
        (void)platform::write_console(platform::Stream::err, said);
        tell_in_notice(101, daemon, said);
        return after_reading(101, daemon);
    }
}

}  // namespace

#ifdef _WIN32
// The wide command line, so every argument arrives as Unicode.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(ostrel::utf8_from_utf16(reinterpret_cast<const char16_t*>(argv[i])));
    return ostrel::exit_code_after_output(run(args));
}
#else
int main(int argc, char** argv) {
    return ostrel::exit_code_after_output(run(std::vector<std::string>(argv + 1, argv + argc)));
}
#endif
