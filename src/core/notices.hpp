// When the watch shows a notice beside the icon, and what it says. A change
// of the router's health is told once it has held for two polls in a row, so
// a single failed poll (a resume from sleep, a dropped packet) tells nothing.
// "Back" is told as soon as it holds; "down" at most once a minute, so a
// flapping router does not flood the screen: a down notice that the minute
// holds back is told when the minute ends, if the router is still down then.
// A notice counts as told once the tray delivered it: one it had to drop
// (no notification service yet, no taskbar yet) neither starts the minute
// nor stands as told, and the state of the moment is told once the tray can
// deliver again, if it still differs from what was last told.
// Pure: the watch loop keeps the state and hands a notice to the tray.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/poll_view.hpp"

namespace ostrel {

inline constexpr std::string_view router_unreachable_title = "Ostrel router unreachable";
inline constexpr std::string_view all_backends_offline_title = "All backends offline";
inline constexpr std::string_view router_back_title = "Ostrel router back";
// Down notices come at most once in this time.
inline constexpr std::chrono::seconds notice_quiet_time{60};
// How many polls in a row a change must hold before it is told.
inline constexpr int notice_hold_polls = 2;
// The room for a notice's text: the Windows shell's field holds 256 UTF-16
// units, its terminator included.
inline constexpr std::size_t notice_text_units = 255;

using NoticeClock = std::chrono::steady_clock;

// What a notice is about: the red icon, or an amber or green one.
enum class RouterHealth { down, up };

enum class NoticeKind { down, back };

struct Notice {
    NoticeKind kind = NoticeKind::down;
    std::string title;
    std::string text;
    bool operator==(const Notice&) const = default;
};

// What became of a notice handed to the tray: shown (taken by the
// notification service, or by the shell for an icon in its area), dropped,
// or not known yet (a call under way; the tray tells it later).
enum class NoticeFate { pending, delivered, dropped };

struct NoticeState {
    // The health last told; the first result's is taken as known without a
    // notice (at logon the network may not be up yet).
    std::optional<RouterHealth> notified{};
    std::optional<NoticeClock::time_point> last_down_at{};  // when a delivered "down" was told
    int held_polls = 0;  // polls in a row whose health differs from the one told (or being told)
    // A notice handed to the tray whose fate is not known yet: the health it
    // tells, and when it was handed over. No other is offered meanwhile.
    std::optional<RouterHealth> sending{};
    NoticeClock::time_point sent_at{};
    // The tray dropped the last one: none is offered until it can deliver again.
    bool undeliverable = false;
    bool operator==(const NoticeState&) const = default;
};

struct NoticeStep {
    std::optional<Notice> notice;
    NoticeState next;
    // Set while the minute holds a down notice back: ask again then, with the
    // outcome shown at that moment.
    std::optional<NoticeClock::time_point> ask_again_at;
};

RouterHealth router_health(const PollOutcome& outcome);

// After a poll whose result the icon shows from `now` on. `router_url`, the
// address watched, goes into the notice's hint (notice_for).
NoticeStep notice_after_poll(const NoticeState& state, NoticeClock::time_point now, const PollOutcome& outcome,
                             std::string_view router_url = {});
// At the moment a step asked to be asked again; the outcome is still the last poll's.
NoticeStep notice_when_asked(const NoticeState& state, NoticeClock::time_point now, const PollOutcome& outcome,
                             std::string_view router_url = {});

// The tray's word on the notice last handed to it (`sending`); pending changes nothing.
NoticeState notice_fate(const NoticeState& state, NoticeFate fate);
// The tray can deliver notices again after it dropped one; ask again then
// (notice_when_asked) to tell the state on show if it still differs.
NoticeState notice_deliverable_again(const NoticeState& state);

// The notice that tells `outcome`: for a failed poll why, what the user can
// do about it (with `router_url`, its password masked) and the failure's
// first part, each on a line of its own, a part left out when it would not
// fit notice_text_units whole; the counts for a document.
Notice notice_for(const PollOutcome& outcome, std::string_view router_url);

// Our notice on show on the desktop, as the notification service tells it:
// the id its Notify answered, until its NotificationClosed names that id. A
// notice replaces the one on show and only that one: a service may keep one
// that timed out in its history and update it there without showing it
// (Plasma does), so once it has closed the next goes out as a new one.
struct NoticeOnShow {
    std::uint32_t id = 0;  // 0: none on show
    // The last one closed: an answer naming it came for a call that replaced
    // a notice already gone, so nothing known to be ours is on show.
    std::uint32_t closed = 0;
    bool operator==(const NoticeOnShow&) const = default;
};

// The id a new notice replaces: the one on show, else 0 (a new notice).
inline std::uint32_t notice_replaces_id(const NoticeOnShow& on_show) { return on_show.id; }
// Notify answered `id`.
NoticeOnShow notice_answered(const NoticeOnShow& on_show, std::uint32_t id);
// NotificationClosed named `id` (of whichever program: ids are the service's).
NoticeOnShow notice_closed(const NoticeOnShow& on_show, std::uint32_t id);

// The first part of a failure text, without the excerpt of a body that some
// carry at their end: "HTTP 502 Bad Gateway from http://router/router/status".
std::string_view failure_headline(std::string_view failure);

// A background start (the logon start) that ends with a refusal or an
// unrecoverable failure has neither icon nor console: the line it wrote,
// told in a notice, so that the user learns at logon why nothing watches.
inline constexpr std::string_view ended_title = "Ostrel Tray stopped";
Notice ended_notice(std::string_view said);

// `text` whole when it fits `units` UTF-16 units, else cut at the last blank
// that leaves room for "…" (or mid-word when there is none), never inside a
// character.
std::string cut_at_word(std::string_view text, std::size_t units);

}  // namespace ostrel
