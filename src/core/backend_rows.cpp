/*
 * Builds the words for backend rows and for the summary around them. Counts per state come from
 * count_states, or from the row selection in the header, and feed the summary and the left-out
 * line. The row functions write into a string the caller owns: assign_state_words replaces its
 * content, append_row_text adds to it.
 */
#include "core/backend_rows.hpp"

#include <charconv>
#include <cstdio>

#include "core/shown_text.hpp"

namespace ostrel {

namespace {

constexpr std::array<StateMark, 3> problems_first{StateMark::offline, StateMark::busy, StateMark::online};

std::string hours_minutes(const LocalTime& t) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", t.hour, t.minute);
    return text;
}

}  // namespace

StateCounts count_states(const RouterStatusDto& status) {
    StateCounts counts{};
    for (const BackendStatusDto& b : status.backends) ++count_of(counts, state_of(b.healthy, b.active_requests));
    return counts;
}

std::string states_summary(const StateCounts& counts) {
    const std::size_t busy = count_of(counts, StateMark::busy);
    const std::size_t offline = count_of(counts, StateMark::offline);
    // Busy is added to online before the total is taken: 33 online, 2 busy and 5 offline give "35
    // of 40 online (2 busy)" and then the 5 offline.
    const std::size_t online = count_of(counts, StateMark::online) + busy;
    const std::size_t total = online + offline;
    if (total == 0) return "The router lists no backends";
    std::string text = std::to_string(online) + " of " + std::to_string(total) + " online";
    if (busy > 0) text += " (" + std::to_string(busy) + " busy)";
    if (offline > 0) text += " \u00B7 " + std::to_string(offline) + " offline";
    return text;
}

std::string more_rows_text(const StateCounts& all, const StateCounts& shown) {
    std::string rest;
    for (const StateMark state : problems_first) {
        // `shown` must not exceed `all` in any state, or this unsigned difference wraps to a huge
        // number.
        const std::size_t left = count_of(all, state) - count_of(shown, state);
        if (left == 0) continue;
        if (!rest.empty()) rest += ", ";
        std::string word(state_mark(state).word);
        // Works only for a word that starts with a capital from A to Z: "Offline" becomes
        // "offline".
        word[0] = static_cast<char>(word[0] - 'A' + 'a');
        rest += std::to_string(left) + " more " + word;
    }
    return rest;
}

std::string left_out_line(const StateCounts& all, const StateCounts& shown) {
    std::string rest = more_rows_text(all, shown);
    if (rest.empty()) return rest;
    const std::size_t shown_rows = shown[0] + shown[1] + shown[2];
    return std::to_string(shown_rows) + " shown, problems first; " + rest;
}

std::string shown_address(std::string_view url) {
    if (shown_as_sent(url)) return std::string(url);
    return one_line(mask_password(url));
}

// An '@' anywhere counts, even in a path; such an address merely takes the longer way through the
// masking.
bool shown_as_sent(std::string_view url) { return url.find('@') == std::string_view::npos && plain_text(url); }

void assign_state_words(std::string& out, const BackendStatusDto& b) {
    const StateMark state = state_of(b.healthy, b.active_requests);
    out.assign(state_mark(state).word);
    if (state == StateMark::busy) {
        // A 64-bit number takes at most 20 characters. std::to_chars writes no terminating zero,
        // so the end pointer bounds what is appended.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, b.active_requests).ptr;
        out.append(" (").append(digits, end).append(" active)");
    }
}

std::string since_text(const LocalTime& since) { return "since " + hours_minutes(since); }

void append_row_text(std::string& out, StateMark mark, std::string_view address, bool preferred, std::string_view state,
                     std::string_view since) {
    out.append(state_mark(mark).text_mark).append(" ").append(address);
    if (preferred) out.append(preferred_marker);
    out.append(": ").append(state);
    if (!since.empty()) out.append(" ").append(since);
}

// Masks the address itself, as the history keeps it the way the router sent it.
std::string change_text(const BackendChange& change) {
    return hours_minutes(change.at) + " " + shown_address(change.url) + (change.back ? " back" : " offline");
}

}  // namespace ostrel
