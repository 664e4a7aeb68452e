/*
 * Turns a poll outcome into a StatusCard, keeps the card on show with its times, and renders cards
 * as text. A poll first gets its card_said text; card_restamp then moves only the footer if that
 * text and the number of rows kept still match. Otherwise compose_card fills a card and card_step
 * stamps it and swaps it with the one in the CardClock, so the old card's buffers serve the next
 * poll. Cards without such a text go through card_step_compared, which compares fields instead.
 * Rendering starts at card_body_text, which picks rows through card_rows_shown and wraps failure
 * text with wrap_text.
 */
#include "core/status_card.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "core/routers_view.hpp"
#include "core/shown_text.hpp"
#include "core/text.hpp"

namespace ostrel {

namespace {

CardMark mark_of(const BackendStatusDto& b) { return state_of(b.healthy, b.active_requests); }

std::string two_digits(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

std::string clock_text(const LocalTime& t) {
    return two_digits(t.hour) + ":" + two_digits(t.minute) + ":" + two_digits(t.second);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Counts the bytes that do not continue a UTF-8 sequence (10xxxxxx), so "é", two bytes long,
// counts as one.
std::size_t code_points(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Greedy wrapping of one paragraph (no line feed in it).
void wrap_paragraph(std::string_view text, std::size_t columns, std::vector<std::string>& lines) {
    // Text is taken as alternating runs of blanks and words. Blanks wait in `blanks` until the
    // next word is known to fit, so those at a break are dropped: "aa bb cc" at 5 columns gives
    // "aa bb" (2 + 1 + 2 = 5) and then "cc". `columns` must be at least 1, or the loop that breaks
    // long words would have no room to make progress.
    std::string line;
    std::size_t line_len = 0;
    std::string_view blanks;  // the blanks before the next word
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const bool blank_run = is_blank(text[pos]);
        while (pos < text.size() && is_blank(text[pos]) == blank_run) ++pos;
        const std::string_view run = text.substr(start, pos - start);
        if (blank_run) {
            blanks = run;
            continue;
        }
        std::string_view word = run;
        std::size_t word_len = code_points(word);
        // Blanks are single-byte characters, so their byte count can be added to code point
        // counts.
        if (line_len + blanks.size() + word_len <= columns) {
            line.append(blanks).append(word);
            line_len += blanks.size() + word_len;
            blanks = {};
            continue;
        }
        if (line_len > 0) {
            lines.push_back(std::move(line));
            // A moved-from string has unspecified contents, so it is cleared before it is filled
            // again.
            line.clear();
            line_len = 0;
        }
        blanks = {};
        // A word longer than what is left is broken at code points.
        while (line_len + word_len > columns) {
            // The line is empty by now, so each piece takes a full width: a word of 7 code points
            // at 3 columns leaves pieces of 3 and 3 here, and the last 1 starts the line that
            // later words may join.
            const std::string_view head = first_code_points(word, columns - line_len);
            line.append(head);
            lines.push_back(std::move(line));
            line.clear();
            line_len = 0;
            word.remove_prefix(head.size());
            word_len -= code_points(head);
        }
        line.append(word);
        line_len = word_len;
    }
    // Blanks at the end of the paragraph are kept only if they fit; they never open a line of
    // their own after a full one.
    if (line_len + blanks.size() <= columns) line.append(blanks);
    // Pushed even when empty, so an empty paragraph still yields its blank line.
    lines.push_back(std::move(line));
}

// The length goes in as eight raw bytes in the machine's own order, which suits comparing texts
// within the running program. It keeps "ab" then "c" apart from "a" then "bc".
void append_counted(std::string& out, std::string_view text) {
    const std::uint64_t size = text.size();
    out.append(reinterpret_cast<const char*>(&size), sizeof size).append(text);
}

}  // namespace

// Sets every field, because the row may still hold another backend from an earlier poll. `i` must
// be a valid index into the backends, and a history that is passed must have an entry for it;
// compose_card checks the latter with history_fits.
void compose_row(CardRow& row, const RouterStatusDto& status, std::size_t i, const BackendHistory* history) {
    const BackendStatusDto& b = status.backends[i];
    row.mark = mark_of(b);
    row.preferred = status.preferred_backend && *status.preferred_backend == b.url;
    if (shown_as_sent(b.url)) {
        row.address.assign(b.url);
    } else {
        row.address = shown_address(b.url);
    }
    assign_state_words(row.state, b);
    if (history != nullptr && row.mark != CardMark::online) {
        row.since = since_text(history->backends[i].since);
    } else {
        row.since.clear();
    }
}

void append_card_row_text(std::string& text, const CardRow& row) {
    append_row_text(text, row.mark, row.address, row.preferred, row.state, row.since);
}

StatusCard compose_card(std::string_view router_url, const PollOutcome& outcome, std::size_t rows_kept,
                        const BackendHistory* history) {
    StatusCard card;
    compose_card(router_url, outcome, rows_kept, card, history);
    return card;
}

// The card may hold an earlier result, so each field is reset here or set in both branches below.
// The rows are left alone at first, because a new document overwrites them in place.
void compose_card(std::string_view router_url, const PollOutcome& outcome, std::size_t rows_kept, StatusCard& card,
                  const BackendHistory* history) {
    card.header = "Router: " + one_line(mask_password(router_url));
    card.footer.clear();
    card.sections.clear();
    card.section_rows = SIZE_MAX;
    card.failure.clear();
    card.reason.clear();
    card.hint.clear();
    card.row_count = 0;
    card.counts = {};
    card.changes.clear();
    if (const auto* status = std::get_if<RouterStatusDto>(&outcome)) {
        // A history that does not match this document is ignored whole: the rows get no times and
        // the card no changes.
        if (!history_fits(history, *status)) history = nullptr;
        card.row_count = status->backends.size();
        const auto mark_at = [&](std::size_t i) { return mark_of(status->backends[i]); };
        std::vector<std::size_t> order;
        card.counts = rows_in_room(card.row_count, rows_kept, mark_at, order);
        card.summary = states_summary(card.counts);
        // Only shrinks; the loop below adds missing rows one at a time. Going from 5 rows to 3
        // drops two, and going from 3 to 5 refills three and appends two.
        if (card.rows.size() > order.size()) card.rows.resize(order.size());
        card.rows.reserve(order.size());
        for (std::size_t k = 0; k < order.size(); ++k) {
            if (k == card.rows.size()) card.rows.emplace_back();
            compose_row(card.rows[k], *status, order[k], history);
        }
        if (history != nullptr) {
            for (const BackendChange& change : history->changes) card.changes.push_back(change_text(change));
        }
    } else {
        card.rows.clear();
        card.summary = "Cannot get status";
        const PollFailure& failure = std::get<PollFailure>(outcome);
        const std::string& error = failure.text;
        card.failure = plain_text(error) ? error : with_control_pictures(error);
        FailureExplanation why = explain_failure(failure.cause, router_url);
        card.reason = std::move(why.sentence);
        card.hint = std::move(why.hint);
    }
}

void card_said(std::string_view router_url, const PollOutcome& outcome, std::string& said) {
    // Each text with its length before it, so no two cards run together alike;
    // the summary follows from the rows.
    said.clear();
    append_counted(said, one_line(mask_password(router_url)));
    if (const auto* status = std::get_if<RouterStatusDto>(&outcome)) {
        // The tag separates documents from failures ('f' below), and also means the text is never
        // empty.
        said += 'd';
        for (const BackendStatusDto& b : status->backends) {
            const CardMark mark = mark_of(b);
            const bool preferred = status->preferred_backend && *status->preferred_backend == b.url;
            // Mark and preference share one byte: online is 0 or 1, busy 2 or 3, offline 4 or 5,
            // the odd value being the preferred one. The request count follows only for busy, the
            // one state whose row shows it.
            said += static_cast<char>(static_cast<int>(mark) * 2 + (preferred ? 1 : 0));
            if (mark == CardMark::busy)
                said.append(reinterpret_cast<const char*>(&b.active_requests), sizeof b.active_requests);
            // The masked string is a temporary that lives until this call ends; a view of it kept
            // in a variable would dangle.
            append_counted(said, shown_as_sent(b.url) ? std::string_view(b.url)
                                                      : std::string_view(one_line(mask_password(b.url))));
        }
    } else {
        said += 'f';
        const PollFailure& failure = std::get<PollFailure>(outcome);
        // Two causes may share one text (a refusal and a time-out both
        // "error sending request"), and their cards differ.
        const FailureCause& cause = failure.cause;
        said += static_cast<char>(cause.kind);
        said += static_cast<char>(cause.part);
        said += static_cast<char>(cause.store);
        said.append(reinterpret_cast<const char*>(&cause.status), sizeof cause.status);
        const std::string& error = failure.text;
        append_counted(said, plain_text(error) ? error : with_control_pictures(error));
    }
}

namespace {

// `card` on show from now, stamped; `changed` whether it says anything new.
void show_stamped(CardClock& clock, StatusCard& card, bool changed, const LocalTime& now) {
    // The change time must move before the footer is made from it. Callers work out `changed`
    // beforehand, since the swap below replaces the card they compare with.
    if (changed) clock.changed = now;
    card.footer = card_footer(now, clock.changed);
    // The first time there is no card to swap with, so an empty one is made and the caller gets
    // that back.
    if (!clock.last) clock.last.emplace();
    std::swap(*clock.last, card);
}

}  // namespace

void card_step(CardClock& clock, StatusCard& card, std::string_view said, const LocalTime& now) {
    // Compared before the new text overwrites the old. After card_step_compared the kept text is
    // empty, so a text from card_said then counts as a change.
    const bool changed = !clock.last || said != clock.said;
    clock.said.assign(said);
    show_stamped(clock, card, changed, now);
}

void card_step_compared(CardClock& clock, StatusCard& card, const LocalTime& now) {
    const bool changed = !clock.last || !same_status(*clock.last, card);
    // Drops the text of an earlier card_step, which no longer describes the card on show and could
    // otherwise let card_restamp match it.
    clock.said.clear();
    show_stamped(clock, card, changed, now);
}

bool card_restamp(CardClock& clock, std::string_view said, std::size_t rows_kept, const LocalTime& now) {
    if (!clock.last || said != clock.said) return false;
    // The text covers every backend, so it cannot tell how many rows were kept. A card holding 20
    // of 40 rows fails here when 40 are wanted (20 against min(40, 40)) and has to be composed
    // anew.
    if (clock.last->rows.size() != std::min(rows_kept, clock.last->row_count)) return false;
    clock.last->footer = card_footer(now, clock.changed);
    return true;
}

std::string card_row_text(const CardRow& row) {
    std::string text;
    append_card_row_text(text, row);
    return text;
}

// The card's own footer and list of changes are left out, so neither a new stamp nor a new list
// alone counts as a change. Sections are compared whole, those two fields included.
bool same_status(const StatusCard& a, const StatusCard& b) {
    return a.header == b.header && a.summary == b.summary && a.rows == b.rows && a.reason == b.reason &&
           a.hint == b.hint && a.failure == b.failure && a.sections == b.sections;
}

CardClock card_step(CardClock clock, StatusCard card, const LocalTime& now) {
    card_step_compared(clock, card, now);
    return clock;
}

std::string card_footer(const LocalTime& updated, const LocalTime& changed) {
    return "Updated " + clock_text(updated) + " \u00B7 changed " + clock_text(changed);
}

std::string card_failure_line(std::string_view why) {
    std::string line = "Cannot show the status card: ";
    line += why;
    line += '\n';
    return line;
}

RowsShown card_rows_shown(const StatusCard& card, std::size_t room) {
    RowsShown shown;
    // A card that keeps only some rows keeps them problems first already.
    rows_in_room(
        card.rows.size(), std::min(room, card.rows.size()), [&](std::size_t i) { return card.rows[i].mark; },
        shown.rows);
    // Counts only the rows shown and sets them against the counts of all backends. A card that
    // kept 20 of 40 rows therefore still reports the missing ones when there is room for 30.
    StateCounts counts{};
    for (const std::size_t i : shown.rows) ++count_of(counts, card.rows[i].mark);
    shown.left_out = left_out_line(card.counts, counts);
    return shown;
}

std::vector<std::string> wrap_text(std::string_view utf8, std::size_t columns) {
    columns = std::max<std::size_t>(columns, 1);
    std::vector<std::string> lines;
    for (;;) {
        const std::size_t end = utf8.find('\n');
        wrap_paragraph(utf8.substr(0, end), columns, lines);
        // The check comes after wrapping, so the text behind the last line feed is a paragraph
        // too: "a\n" gives "a" and an empty line, and empty text gives one empty line.
        if (end == std::string_view::npos) break;
        utf8.remove_prefix(end + 1);
    }
    return lines;
}

std::string card_failure_lines(const StatusCard& card) {
    std::string text;
    for (const std::string* part : {&card.reason, &card.hint, &card.failure}) {
        if (part->empty()) continue;
        if (!text.empty()) text += '\n';
        text += *part;
    }
    return text;
}

std::string card_body_text(const StatusCard& card, std::size_t columns) {
    std::string text = card.summary;
    if (!card.sections.empty()) {
        // With sections, this card's own rows and failure text are not rendered; only its summary
        // stands above them.
        return text.append(card_sections_text(card, card_sections_shown(card, card.section_rows), columns));
    }
    const RowsShown shown = card_rows_shown(card, card.rows.size());
    // Only an estimate to save reallocations: the 24 bytes a row allow for mark, marker and
    // separators, and a longer text still grows as usual.
    std::size_t size = text.size() + shown.left_out.size() + card.reason.size() + card.hint.size() + card.failure.size() + 8;
    for (const CardRow& row : card.rows) size += row.address.size() + row.state.size() + row.since.size() + 24;
    text.reserve(size);
    if (!shown.left_out.empty()) text.append("\n").append(shown.left_out);
    for (const std::size_t i : shown.rows) append_card_row_text(text.append("\n"), card.rows[i]);
    if (!card.failure.empty()) {
        for (const std::string& line : wrap_text(card_failure_lines(card), columns)) text.append("\n").append(line);
    }
    return text;
}

void append_latest_changes(std::string& text, const std::vector<std::string>& changes) {
    if (changes.empty()) return;
    text.append("\n\n").append(latest_changes_heading);
    for (const std::string& change : changes) text.append("\n").append(change);
}

std::string card_status_text(const StatusCard& card, std::size_t columns) {
    std::string text = card_body_text(card, columns);
    append_latest_changes(text, card.changes);
    return text;
}

}  // namespace ostrel
