// When the watch shows a notice beside the icon: each time the icon turns red
// after the first result, and each time it turns back, at most one a minute.
// Pure: the watch loop keeps the state and hands a notice to the tray.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/poll_view.hpp"

namespace ostrel {

inline constexpr std::string_view router_down_title = "Ostrel router down";
inline constexpr std::string_view router_back_title = "Ostrel router back";
// A router that flaps gives at most one notice in this time.
inline constexpr std::chrono::seconds notice_quiet_time{60};

using NoticeClock = std::chrono::steady_clock;

// What a notice is about: the red icon, or an amber or green one.
enum class RouterHealth { down, up };

struct Notice {
    std::string title;
    std::string text;
    bool operator==(const Notice&) const = default;
};

struct NoticeState {
    // The health last notified; the first result's is taken as known without
    // a notice (at logon the network may not be up yet).
    std::optional<RouterHealth> notified;
    std::optional<NoticeClock::time_point> notified_at;  // when the last notice was shown
    bool operator==(const NoticeState&) const = default;
};

struct NoticeStep {
    std::optional<Notice> notice;
    NoticeState next;
    // Set while the quiet time holds back a change: ask again then, with the
    // outcome shown at that moment.
    std::optional<NoticeClock::time_point> ask_again_at;
};

RouterHealth router_health(const PollOutcome& outcome);

// `outcome` is the result the icon shows at `now`.
NoticeStep notice_step(const NoticeState& state, NoticeClock::time_point now, const PollOutcome& outcome);

}  // namespace ostrel
