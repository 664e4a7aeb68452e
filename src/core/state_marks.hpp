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

// One stroke of a state's shape, in sixteenths of the icon's side (0 to 16,
// from the top left corner): a line with round ends `width` wide, or a filled
// box from (x0, y0) to (x1, y1). Box edges on whole sixteenths land on pixel
// edges at 16 and 32 pixels, so the small icons stay sharp.
struct MarkStroke {
    enum class Kind : std::uint8_t { none, line, box };
    Kind kind = Kind::none;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float width = 0;  // lines only
};

// A shape is at most three strokes, drawn in the mark's ink over the state's
// colour, which fills the rest of the square.
using MarkShape = std::array<MarkStroke, 3>;

struct StateMarkInfo {
    StateMark state;
    std::string_view word;       // "Online", "Busy", "Offline"
    std::string_view text_mark;  // a character that every desktop font has, never an emoji
    std::array<std::uint8_t, 4> rgba;  // the state's colour, R G B A
    MarkShape shape;                   // the same meaning as the text mark, drawn in the icon
};

// The ink of every shape: near black, which stands out from all three colours
// (at least 4.5 : 1, where white on amber would be under 2 : 1) and, in grey,
// from each of them as well.
inline constexpr std::array<std::uint8_t, 4> mark_ink{24, 24, 24, 255};

namespace mark_strokes {
using K = MarkStroke::Kind;
// A tick: a short stroke down to the right, a long one up to the right.
inline constexpr MarkShape tick{
    {{K::line, 3.5f, 8.5f, 6.5f, 11.5f, 2.25f}, {K::line, 6.5f, 11.5f, 12.5f, 4.5f, 2.25f}}};
// Three bars side by side: work under way.
inline constexpr MarkShape bars{{{K::box, 3, 4, 5, 12}, {K::box, 7, 4, 9, 12}, {K::box, 11, 4, 13, 12}}};
// A cross.
inline constexpr MarkShape cross{
    {{K::line, 4.5f, 4.5f, 11.5f, 11.5f, 2.25f}, {K::line, 11.5f, 4.5f, 4.5f, 11.5f, 2.25f}}};
}  // namespace mark_strokes

// clang-format off
inline constexpr std::array<StateMarkInfo, 3> state_marks{{
    {StateMark::online,  "Online",  "\u25CF", {64, 180, 64, 255}, mark_strokes::tick},   // ● BLACK CIRCLE
    {StateMark::busy,    "Busy",    "\u25D0", {255, 180, 0, 255}, mark_strokes::bars},   // ◐ CIRCLE WITH LEFT HALF BLACK
    {StateMark::offline, "Offline", "\u2715", {220, 60, 60, 255}, mark_strokes::cross},  // ✕ MULTIPLICATION X
}};
// clang-format on

constexpr const StateMarkInfo& state_mark(StateMark state) { return state_marks[static_cast<std::size_t>(state)]; }

}  // namespace ostrel
