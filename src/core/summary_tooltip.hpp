// The tooltip of the Windows icon: the state summed up in the few words that
// the shell's tooltip field holds (128 UTF-16 units, the terminator
// included), where the card beside the icon shows the whole of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/poll_view.hpp"

namespace ostrel {

// The units of the field that text may use.
inline constexpr std::size_t summary_tooltip_units = 127;

// "Ostrel: 2 of 3 online · 1 offline" and, when a backend is offline, a
// second line "Offline: <the first one's address>" (" and N more" when there
// are others); after a failed poll the title its cause gives the notice
// ("Ostrel router unreachable", "Ostrel router reports a fault", ...) and the
// failure's short cause. Never more than summary_tooltip_units, addresses
// with their passwords masked and any control shown as its picture.
std::string summary_tooltip(std::string_view router_url, const PollOutcome& outcome);

// `first`, then a line of `lead` + `detail` + `tail`, the detail cut at a
// word so that the whole fits summary_tooltip_units.
std::string summary_two_lines(std::string first, std::string_view lead, std::string_view detail, std::string_view tail);

}  // namespace ostrel
