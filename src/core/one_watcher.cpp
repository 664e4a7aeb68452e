#include "core/one_watcher.hpp"

#include <algorithm>

#include "core/shown_text.hpp"

namespace ostrel {

StartStep start_step(RunningWatcher running, bool starts_in_background) {
    switch (running) {
    case RunningWatcher::none: return StartStep::watch;
    case RunningWatcher::console: return starts_in_background ? StartStep::take_over : StartStep::hand_over;
    case RunningWatcher::background: return StartStep::hand_over;
    }
    return StartStep::hand_over;
}

bool waits_for_enter(int exit_code, bool daemon, bool console_is_its_own) {
    return (exit_code == 1 || exit_code == 101) && !daemon && console_is_its_own;
}

bool tells_ending_in_notice(int exit_code, bool daemon, bool runs_without_terminal) {
    return (exit_code == 1 || exit_code == 101) && daemon && runs_without_terminal;
}

std::string handed_over_line(std::string_view router_url) {
    return "ostrel-tray is already running; it now watches " + mask_password(router_url) + ".\n";
}

std::string watcher_log_line(std::string_view log_path) {
    std::string line = "Its log: ";
    line.append(log_path).append("\n");
    return line;
}

std::string config_read_again_line(std::string_view router_url) {
    return "Configuration read again: watching " + mask_password(router_url) + "\n";
}

std::string config_not_read_again_line(std::string_view failure, std::string_view kept_url) {
    // One line, whatever the parser's message holds.
    std::string reason(failure);
    std::replace_if(
        reason.begin(), reason.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return "Configuration not read again: " + reason + "; still watching " + mask_password(kept_url) + "\n";
}

}  // namespace ostrel
