// The notice when a backend goes offline or comes back while the router
// answers, naming it; several in one poll make one notice. A change is told
// once it has held for two polls (core/backend_history counts them), at most
// one backend notice a minute: changes that the minute holds back are told
// together at the first poll after it, those that still hold. While the
// router's own notice tells the state (no healthy backend, the router down
// or just back), backends' changes are taken as told by it. Pure: the watch
// loop keeps the state and hands the notice to the tray.
#pragma once

#include <optional>

#include "core/backend_history.hpp"
#include "core/notices.hpp"

namespace ostrel {

// Backend notices come at most once in this time.
inline constexpr std::chrono::seconds backend_notice_quiet_time{60};

struct BackendNoticeState {
    std::optional<NoticeClock::time_point> last_at;  // when a backend notice was last told
    bool operator==(const BackendNoticeState&) const = default;
};

// Whether the router's own notice tells this poll's state, from its notice
// state before and after the poll: no healthy backend ("All backends
// offline"), the router not yet told up, or told up in this very poll.
bool router_notice_covers(const NoticeState& before, const NoticeState& after, const PollOutcome& outcome);

// After a poll, its history stepped with the outcome. With `quiet` (the
// router's notice covers it, or notices are off) nothing is told and every
// backend's change is taken as told.
std::optional<Notice> backend_notice_after_poll(BackendHistory& history, BackendNoticeState& state,
                                                NoticeClock::time_point now, const PollOutcome& outcome, bool quiet);

}  // namespace ostrel
