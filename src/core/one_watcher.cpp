/*
 * Decides what a start does beside a running watcher and builds the lines that tell it. The
 * functions keep no state and do no waiting, printing or notifying; the caller acts on what they
 * return. The forms for one address wrap it in a list of one and call the list form, so both word
 * their line alike. The addresses named as watched all go through watched_list, which masks them.
 */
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
    // Reached only by a value outside the enumeration: handing over is the answer that starts no
    // second watcher.
    return StartStep::hand_over;
}

bool waits_for_enter(int exit_code, bool daemon, bool console_is_its_own) {
    return (exit_code == 1 || exit_code == 101) && !daemon && console_is_its_own;
}

bool tells_ending_in_notice(int exit_code, bool daemon, bool runs_without_terminal) {
    // The same exit codes as waits_for_enter but the opposite `daemon`, so at most one of the two
    // holds for a start.
    return (exit_code == 1 || exit_code == 101) && daemon && runs_without_terminal;
}

namespace {

// "A", "A and B", "A, B and C", each masked.
std::string watched_list(const std::vector<std::string>& router_urls) {
    std::string list;
    for (std::size_t i = 0; i < router_urls.size(); ++i) {
        // For three addresses i = 1 puts ", " and i = 2 puts " and "; a single one gets neither,
        // and an empty list gives an empty text.
        if (i > 0) list += i + 1 == router_urls.size() ? " and " : ", ";
        list += mask_password(router_urls[i]);
    }
    return list;
}

}  // namespace

std::string handed_over_line(std::string_view router_url) {
    return handed_over_line(std::vector<std::string>{std::string(router_url)});
}

std::string handed_over_line(const std::vector<std::string>& router_urls) {
    return "ostrel-tray is already running; it now watches " + watched_list(router_urls) + ".\n";
}

std::string watcher_log_line(std::string_view log_path) {
    std::string line = "Its log: ";
    line.append(log_path).append("\n");
    return line;
}

std::string config_read_again_line(std::string_view router_url) {
    return config_read_again_line(std::vector<std::string>{std::string(router_url)});
}

std::string config_read_again_line(const std::vector<std::string>& router_urls) {
    return "Configuration read again: watching " + watched_list(router_urls) + "\n";
}

std::string config_not_read_again_line(std::string_view failure, std::string_view kept_url) {
    return config_not_read_again_line(failure, std::vector<std::string>{std::string(kept_url)});
}

std::string config_not_read_again_line(std::string_view failure, const std::vector<std::string>& kept_urls) {
    // One line, whatever the parser's message holds.
    std::string reason(failure);
    // Each character is replaced by one blank, so a "\r\n" leaves two.
    std::replace_if(
        reason.begin(), reason.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return "Configuration not read again: " + reason + "; still watching " + watched_list(kept_urls) + "\n";
}

}  // namespace ostrel
