// One watcher per user session, in the background where there is one: what a
// start does beside a running watcher, and the lines that say so.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The watcher that runs in the session, as its claim publishes it. A
// background watcher has no console or terminal that could end it (a logon
// start); a console one lives as long as its window or terminal.
enum class RunningWatcher { none, console, background };

enum class StartStep {
    watch,      // nobody watches: this start does
    take_over,  // a console watcher is asked to end, and this start watches
    hand_over,  // the running watcher reads the configuration again; this start ends with 0
};

// A start that will run in the background takes a console watcher's place,
// so the logon start ends up watching; every other start beside a running
// watcher hands its configuration over.
StartStep start_step(RunningWatcher running, bool starts_in_background);

// The watcher's last line when another start took its place, or asked it to end.
inline constexpr std::string_view took_over_line = "Another start of ostrel-tray took over; exiting.\n";
inline constexpr std::string_view ended_by_uninstall_line = "Ended by ostrel-tray --uninstall; exiting.\n";
// --uninstall's line once the running watcher has ended.
inline constexpr std::string_view watcher_ended_line = "The running ostrel-tray has ended.\n";
// And when it did not: the reason follows.
inline constexpr std::string_view watcher_not_ended_text = "The running ostrel-tray could not be ended";

// A start that ends with a refusal (1) or an unrecoverable failure (101) in
// a console window that is its own alone (a double click from Explorer)
// waits for Enter, so the window does not close before the message is read.
// Never a --daemon start: nobody is there to press it.
bool waits_for_enter(int exit_code, bool daemon, bool console_is_its_own);
// A start that ends so in the background (a --daemon start without a console
// or terminal: the logon start) tells why in a notice as well.
bool tells_ending_in_notice(int exit_code, bool daemon, bool runs_without_terminal);
// Its prompt, with no line end.
inline constexpr std::string_view press_enter_prompt = "Press Enter to close this window.";

// "ostrel-tray is already running; it now watches <address>.\n", masked.
std::string handed_over_line(std::string_view router_url);
// The same for every router watched: "A", "A and B", "A, B and C".
std::string handed_over_line(const std::vector<std::string>& router_urls);
// "Its log: <path>\n", where a background watcher's lines go.
std::string watcher_log_line(std::string_view log_path);
// The running watcher's line after it read the file again.
std::string config_read_again_line(std::string_view router_url);
std::string config_read_again_line(const std::vector<std::string>& router_urls);
// The running watcher's line when the file could not be read again: the
// failure ("Failed to parse config TOML: ...") and the address kept.
std::string config_not_read_again_line(std::string_view failure, std::string_view kept_url);
std::string config_not_read_again_line(std::string_view failure, const std::vector<std::string>& kept_urls);

}  // namespace ostrel
