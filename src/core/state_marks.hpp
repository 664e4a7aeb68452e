// The three states that a backend, and the icon for the whole router, can be
// in, and the marks that tell them apart without colour. Every view takes its
// marks from this one table: the icon's shapes, the Windows card's rows, the
// Linux card text and the menus. Colour is never the only sign of a state.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ostrel {

enum class StateMark { online, busy, offline };

// A backend's state: offline unless healthy; busy while it has requests.
constexpr StateMark state_of(bool healthy, std::uint64_t active_requests) {
    if (!healthy) return StateMark::offline;
    return active_requests == 0 ? StateMark::online : StateMark::busy;
}

struct StateMarkInfo {
    StateMark state;
    std::string_view word;       // "Online", "Busy", "Offline"
    std::string_view text_mark;  // a character that every desktop font has, never an emoji
    std::array<std::uint8_t, 4> rgba;  // the state's colour, R G B A
};

// clang-format off
inline constexpr std::array<StateMarkInfo, 3> state_marks{{
    {StateMark::online,  "Online",  "\u25CF", {64, 180, 64, 255}},   // ● BLACK CIRCLE
    {StateMark::busy,    "Busy",    "\u25D0", {255, 180, 0, 255}},   // ◐ CIRCLE WITH LEFT HALF BLACK
    {StateMark::offline, "Offline", "\u2715", {220, 60, 60, 255}},   // ✕ MULTIPLICATION X
}};
// clang-format on

constexpr const StateMarkInfo& state_mark(StateMark state) { return state_marks[static_cast<std::size_t>(state)]; }

}  // namespace ostrel
