// The status card: every backend of the router in view at once, beside the
// icon on Windows and in the item's tooltip on Linux. Composed here as a plain
// value from the router address and the latest outcome; the platform layers
// only lay it out and draw it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend_history.hpp"
#include "core/backend_rows.hpp"
#include "core/log_file.hpp"
#include "core/poll_view.hpp"
#include "core/state_marks.hpp"

namespace ostrel {

// A row's state, marked as core/state_marks says.
using CardMark = StateMark;

struct CardRow {
    CardMark mark = CardMark::offline;
    std::string address;  // password masked, controls shown as their pictures
    bool preferred = false;
    std::string state;  // "Online", "Busy (n active)" or "Offline"
    std::string since;  // "since 14:02" when not online and the history knows; else empty
    bool operator==(const CardRow&) const = default;
};

struct StatusCard {
    std::string header;   // "Router: " + the masked address
    std::string summary;  // "35 of 40 online (2 busy) · 5 offline", or "Cannot get status"
    // In the router's order when every row is kept, else those kept in the
    // order of card_rows_shown; none for a failed poll.
    std::vector<CardRow> rows;
    std::size_t row_count = 0;         // every backend's row, also where `rows` keeps only some
    StateCounts counts{};              // every backend's state
    std::vector<std::string> changes;  // "14:02 http://b offline", newest first
    std::string reason;                // why it failed, one plain sentence; empty for a document
    std::string hint;                  // what the user can do about it; may be empty
    std::string failure;               // the whole failure text, to be wrapped, never cut
    std::string footer;                // "Updated 14:02:31 · changed 13:58:10"; empty until timed
    // Several routers watched: a card per router, its header the router's
    // name or address (core/routers_view), shown below this card's summary;
    // together they show at most `section_rows` rows. Empty for one router.
    std::vector<StatusCard> sections;
    std::size_t section_rows = SIZE_MAX;
    bool operator==(const StatusCard&) const = default;
};

inline constexpr std::string_view card_preferred_marker = preferred_marker;

// The card of one poll result, without its times; of the rows, only
// `rows_kept` (as many as a facility can show), chosen as card_rows_shown
// says. With a history stepped with the outcome, rows that are not online
// say since when, and the card holds the latest changes.
StatusCard compose_card(std::string_view router_url, const PollOutcome& outcome, std::size_t rows_kept = SIZE_MAX,
                        const BackendHistory* history = nullptr);
// The same into an earlier card, whose rows keep their buffers.
void compose_card(std::string_view router_url, const PollOutcome& outcome, std::size_t rows_kept, StatusCard& into,
                  const BackendHistory* history = nullptr);

// Everything that the whole card of a result says, every row included, as one
// text into `said` (its buffer kept from poll to poll): two results give equal
// texts exactly when their whole cards say the same.
void card_said(std::string_view router_url, const PollOutcome& outcome, std::string& said);

// One row as a line of text: "● http://u1 [Preferred]: Online",
// "✕ http://b: Offline since 14:02".
std::string card_row_text(const CardRow& row);
void append_card_row_text(std::string& text, const CardRow& row);
// The row of backend `i` of `status`, into `row`'s buffers; since when it is
// in its state from `history` (stepped with `status`), where there is one.
void compose_row(CardRow& row, const RouterStatusDto& status, std::size_t i, const BackendHistory* history);

// ---- Times: when the card was last updated, and when what it says last changed

struct CardClock {
    std::optional<StatusCard> last;  // the card on show, with its footer
    LocalTime changed{};
    std::string said;  // card_said of the card on show, when stepped with it
};

// Whether two cards say the same, whatever their times.
bool same_status(const StatusCard& a, const StatusCard& b);

// Stamps a freshly composed card polled at `now` and keeps it as the one on
// show: the first card and any card that says something else than the last
// one count as a change.
CardClock card_step(CardClock clock, StatusCard card, const LocalTime& now);
// The same in place (the card of several routers, told apart by what it
// says); `card` is left holding the card shown before, as below.
void card_step_compared(CardClock& clock, StatusCard& card, const LocalTime& now);
// The same for a card that may keep only some of its rows, told apart from
// the last one by what card_said gives for both; `card` is left holding the
// card shown before (or nothing), for the next poll to compose into.
void card_step(CardClock& clock, StatusCard& card, std::string_view said, const LocalTime& now);

// Stamps the card on show again, polled at `now`, when the latest result's
// card_said is the one it was stepped with and the card keeps as many rows as
// one composed with `rows_kept` would: the card says the same, only its times
// move, and nothing need be composed. False (nothing changed) when there is
// no such card.
bool card_restamp(CardClock& clock, std::string_view said, std::size_t rows_kept, const LocalTime& now);

// "Updated 14:02:31 · changed 13:58:10".
std::string card_footer(const LocalTime& updated, const LocalTime& changed);

// "Cannot show the status card: <why>\n", said once when the card's window
// cannot be made; the watch goes on without it.
std::string card_failure_line(std::string_view why);

// ---- Layout helpers shared by the platforms

// The rows that `room` rows hold: every row in the router's order when all
// fit, else problems first (offline, busy, online), and the line that says
// what was left out, shown right after the summary.
struct RowsShown {
    std::vector<std::size_t> rows;  // indices into StatusCard::rows, in the order shown
    std::string left_out;           // "20 shown, problems first; 20 more online", or empty
    bool operator==(const RowsShown&) const = default;
};
RowsShown card_rows_shown(const StatusCard& card, std::size_t room);

// Lines of at most `columns` code points, broken at blanks where there are
// any and inside a word only when it is longer than a line. Line feeds in the
// text stay line breaks; no character is dropped but the blank at a break.
std::vector<std::string> wrap_text(std::string_view utf8, std::size_t columns);

// What a failed poll's card says below its summary: the reason, the hint and
// the failure text, one after another on lines of their own (empty ones left out).
std::string card_failure_lines(const StatusCard& card);

// The card as plain text without its times: the summary, the left-out line
// when not every backend has its row, then each row the card keeps (or the
// reason, the hint and the failure text, each wrapped at `columns`), one a line.
std::string card_body_text(const StatusCard& card, std::size_t columns);

// The same followed by the latest changes, when there are any.
std::string card_status_text(const StatusCard& card, std::size_t columns);
// The tail that card_status_text adds: a blank line, the heading, each change a line; nothing without changes.
void append_latest_changes(std::string& text, const std::vector<std::string>& changes);
inline constexpr std::string_view latest_changes_heading = "Latest changes:";

}  // namespace ostrel
