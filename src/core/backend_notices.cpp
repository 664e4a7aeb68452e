/*
 * Turns completed holds into at most one notice per poll. The history must have been stepped with
 * the same outcome first, since the holds are only read and settled here, not counted. Settling a
 * record makes its present health the told one and sets its hold to zero, and pending is cleared
 * along with it.
 */
#include "core/backend_notices.hpp"

#include <string>
#include <vector>

#include "core/backend_rows.hpp"

namespace ostrel {

namespace {

// Settles unfinished holds too, so a change that began during a quiet poll is not told later.
void take_as_told(BackendHistory& history) {
    for (BackendRecord& record : history.backends) {
        record.told_healthy = is_healthy(record.state);
        record.held = 0;
    }
    history.pending = 0;
}

// "http://b offline", "3 backends offline: http://a, http://b, http://c".
std::string part(const std::vector<std::string>& urls, const char* what) {
    if (urls.size() == 1) return urls[0] + " " + what;
    std::string text = std::to_string(urls.size()) + " backends " + what + ":";
    for (std::size_t i = 0; i < urls.size(); ++i) text.append(i == 0 ? " " : ", ").append(urls[i]);
    return text;
}

std::string title_of(std::size_t offline, std::size_t back) {
    if (back == 0) return offline == 1 ? "Backend offline" : "Backends offline";
    if (offline == 0) return back == 1 ? "Backend back" : "Backends back";
    return "Backends offline and back";
}

}  // namespace

// The last comparison catches the very poll in which the router is told up, when `after` alone
// already looks normal.
bool router_notice_covers(const NoticeState& before, const NoticeState& after, const PollOutcome& outcome) {
    return router_health(outcome) == RouterHealth::down || after.notified != RouterHealth::up ||
           before.notified != after.notified;
}

std::optional<Notice> backend_notice_after_poll(BackendHistory& history, BackendNoticeState& state,
                                                NoticeClock::time_point now, const PollOutcome& outcome, bool quiet) {
    const auto* status = std::get_if<RouterStatusDto>(&outcome);
    if (status == nullptr) return std::nullopt;  // a failed poll changes nothing
    if (quiet) {
        take_as_told(history);
        return std::nullopt;
    }
    if (history.pending == 0) return std::nullopt;
    // Changes held back stay pending, and one that reverts meanwhile is dropped by hold_step.
    // After a notice at 0 s, a change complete at 20 s is told by the first poll at 60 s or later.
    if (state.last_at && now - *state.last_at < backend_notice_quiet_time) return std::nullopt;

    std::vector<std::string> offline, back;
    for (BackendRecord& record : history.backends) {
        // A shorter hold stays and goes on counting. A complete one means the health differs from
        // the told one, so flipping told_healthy below makes the two agree; the list is picked
        // before the flip.
        if (record.held < backend_hold_polls) continue;
        (record.told_healthy ? offline : back).push_back(shown_address(record.url));
        record.told_healthy = !record.told_healthy;
        record.held = 0;
    }
    history.pending = 0;
    state.last_at = now;

    std::string lists;
    if (!offline.empty()) lists = part(offline, "offline");
    if (!back.empty()) lists.append(lists.empty() ? "" : "\n").append(part(back, "back"));
    // The counts always show: the lists are cut to leave room for them.
    const std::string counts = states_summary(count_states(*status));
    // The extra 1 is the line break before the counts. The test keeps the unsigned subtraction
    // from wrapping when the counts alone fill the notice.
    const std::size_t room = notice_text_units > counts.size() + 1 ? notice_text_units - counts.size() - 1 : 1;
    // A notice with changes both ways counts as down.
    return Notice{offline.empty() ? NoticeKind::back : NoticeKind::down, title_of(offline.size(), back.size()),
                  cut_at_word(lists, room) + "\n" + counts};
}

}  // namespace ostrel
