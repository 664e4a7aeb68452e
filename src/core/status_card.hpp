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
    bool operator==(const CardRow&) const = default;
};

struct StatusCard {
    std::string header;         // "Router: " + the masked address
    std::string summary;        // "2 of 3 backends online", or "Cannot get status"
    std::vector<CardRow> rows;  // in document order; none for a failed poll
    std::size_t row_count = 0;  // every backend's row, also where `rows` keeps only the first
    std::string reason;         // why it failed, one plain sentence; empty for a document
    std::string hint;           // what the user can do about it; may be empty
    std::string failure;        // the whole failure text, to be wrapped, never cut
    std::string footer;         // "Updated 14:02:31 · changed 13:58:10"; empty until timed
    bool operator==(const StatusCard&) const = default;
};

inline constexpr std::string_view card_preferred_marker = " [Preferred]";

// The card of one poll result, without its times; of the rows, only the first
// `rows_kept` (as many as a facility can show).
StatusCard compose_card(std::string_view router_url, const PollOutcome& outcome, std::size_t rows_kept = SIZE_MAX);
// The same into an earlier card, whose rows keep their buffers.
void compose_card(std::string_view router_url, const PollOutcome& outcome, std::size_t rows_kept, StatusCard& into);

// Everything that the whole card of a result says, every row included, as one
// text into `said` (its buffer kept from poll to poll): two results give equal
// texts exactly when their whole cards say the same.
void card_said(std::string_view router_url, const PollOutcome& outcome, std::string& said);

// One row as a line of text: "🟢 http://u1 [Preferred]: Online".
std::string card_row_text(const CardRow& row);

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

// When not every row fits: as many as leave room for the "and N more" line.
struct RowsShown {
    std::size_t shown = 0;
    std::string more;  // "and N more", or empty when every row is shown
    bool operator==(const RowsShown&) const = default;
};
RowsShown rows_that_fit(std::size_t rows, std::size_t room);

// Lines of at most `columns` code points, broken at blanks where there are
// any and inside a word only when it is longer than a line. Line feeds in the
// text stay line breaks; no character is dropped but the blank at a break.
std::vector<std::string> wrap_text(std::string_view utf8, std::size_t columns);

// What a failed poll's card says below its summary: the reason, the hint and
// the failure text, one after another on lines of their own (empty ones left out).
std::string card_failure_lines(const StatusCard& card);

// The card as plain text without its times: the summary, then each row (or
// the reason, the hint and the failure text, each wrapped at `columns`), one a line.
std::string card_body_text(const StatusCard& card, std::size_t columns);

}  // namespace ostrel
