// The router's backends as rows, the same in the status card, the Linux card
// text and the menu: their words, their order when not all of them fit, how
// many are in each state, and what was left out.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend_history.hpp"
#include "core/log_file.hpp"
#include "core/state_marks.hpp"
#include "core/status_document.hpp"

namespace ostrel {

// How many backends are in each state, indexed by StateMark.
using StateCounts = std::array<std::size_t, 3>;
StateCounts count_states(const RouterStatusDto& status);
inline std::size_t& count_of(StateCounts& counts, StateMark state) { return counts[static_cast<std::size_t>(state)]; }
inline std::size_t count_of(const StateCounts& counts, StateMark state) {
    return counts[static_cast<std::size_t>(state)];
}

// "35 of 40 online (2 busy) · 5 offline" (busy counts as online), or "The
// router lists no backends".
std::string states_summary(const StateCounts& counts);

// The rows that `room` holds, as indices into `count` rows: every row in the
// router's order when all fit; else offline rows first, then busy, then
// online, each group in the router's order, as many as fit. One pass over
// the rows, which also counts every row's state.
template <class MarkOf>
StateCounts rows_in_room(std::size_t count, std::size_t room, const MarkOf& mark_of, std::vector<std::size_t>& order) {
    StateCounts counts{};
    order.clear();
    if (count <= room) {
        order.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            ++count_of(counts, mark_of(i));
            order.push_back(i);
        }
        return counts;
    }
    // Offline rows go straight in; busy and online ones wait in their own
    // lists until every offline row has been seen.
    std::vector<std::size_t> busy, online;
    order.reserve(room);
    for (std::size_t i = 0; i < count; ++i) {
        const StateMark mark = mark_of(i);
        ++count_of(counts, mark);
        auto& into = mark == StateMark::offline ? order : mark == StateMark::busy ? busy : online;
        if (into.size() < room) into.push_back(i);
    }
    for (const auto* rest : {&busy, &online}) {
        const std::size_t take = std::min(room - order.size(), rest->size());
        order.insert(order.end(), rest->begin(), rest->begin() + static_cast<std::ptrdiff_t>(take));
    }
    return counts;
}

// Said right after the summary when not every row is shown: "20 shown,
// problems first; 20 more online" (each state left out, offline first).
// Empty when every row is shown.
std::string left_out_line(const StateCounts& all, const StateCounts& shown);
// Its second half: "20 more online", "2 more offline, 18 more online".
std::string more_rows_text(const StateCounts& all, const StateCounts& shown);

// A backend's address as its row shows it: its password masked, controls
// shown as their pictures.
std::string shown_address(std::string_view url);
// Whether shown_address is `url` as it stands: most addresses hold no
// credentials and no controls.
bool shown_as_sent(std::string_view url);

// "Online", "Busy (n active)" or "Offline", into `out`.
void assign_state_words(std::string& out, const BackendStatusDto& backend);

// "since 14:02": the time of day a backend entered its state. A clock time,
// so it changes only when the state does.
std::string since_text(const LocalTime& since);

// One row as a line of text: "✕ http://b: Offline since 14:02".
void append_row_text(std::string& out, StateMark mark, std::string_view address, bool preferred, std::string_view state,
                     std::string_view since);

// "14:02 http://b offline", "14:05 http://b back".
std::string change_text(const BackendChange& change);

inline constexpr std::string_view preferred_marker = " [Preferred]";

}  // namespace ostrel
