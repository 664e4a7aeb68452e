// What the tray shows when it watches several routers: the worst state of
// all of them, the backends of those that answered counted together, and a
// card with a section per router. With one router the views of
// core/poll_view and core/status_card are shown unchanged.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend_history.hpp"
#include "core/notices.hpp"
#include "core/poll_view.hpp"
#include "core/state_marks.hpp"
#include "core/status_card.hpp"

namespace ostrel {

// What the icon, title and menu take from one router's outcome, counted once
// when it ends rather than at every other router's poll.
struct RouterTally {
    bool answered = false;
    StateMark state = StateMark::offline;  // status_image's
    std::size_t healthy = 0;
    StateCounts states{};
    bool operator==(const RouterTally&) const = default;
};
RouterTally tally_router(const PollOutcome& outcome);

// One router as the tray shows it: its address, its name (may be empty) and
// its latest outcome (null: not polled yet, left out).
struct RouterShown {
    std::string_view url;
    std::string_view name;
    const PollOutcome* outcome = nullptr;
    const BackendHistory* history = nullptr;  // stepped with the outcome, or null
    const RouterTally* tally = nullptr;       // tally_router of the outcome, or null: counted here
};

// The router's name, else its address with the password masked, on one line.
std::string router_heading(std::string_view url, std::string_view name);

// The worst of the states: offline before busy before online.
StateMark worst_state(std::span<const StateMark> states);
// The icon's state over every router (each by status_image's rule).
StateMark routers_state(std::span<const RouterShown> routers);

// "Ostrel (5/8)" over the routers that answered, with ", 1 router
// unreachable" when some did not; "Ostrel (unreachable)" when none answered.
std::string routers_title(std::span<const RouterShown> routers);
// "Status: 5/8 online", with ", 2 routers unreachable"; "Status: error"
// when none answered.
std::string routers_status_item(std::span<const RouterShown> routers);

// The whole view: the worst state's image, the title, the tooltip (the
// summary of routers_summary_tooltip where the facility asks for one, else
// each router's tooltip under its heading), the menu (the status item, one
// row per router, Quit).
TrayView compose_routers_view(std::span<const RouterShown> routers, const ViewExtent& extent = {});

// The Windows tooltip: "Ostrel: 3 routers · 5 of 8 online · 1 offline", and
// "Unreachable: staging" (" and N more") on a second line.
std::string routers_summary_tooltip(std::span<const RouterShown> routers);

// The card: the header "3 routers", the summary of every backend of the
// routers that answered (and how many did not), and one section per router,
// each a card of its own whose header is the router's heading. Each keeps
// `rows_kept` rows at most; card_sections_shown chooses among them.
void compose_routers_card(std::span<const RouterShown> routers, std::size_t rows_kept, StatusCard& into);

// The rows of each section that `room` rows hold across the sections: every
// row when all fit, else offline rows first, then busy, then online, in the
// order of the sections; each section's line of what it left out.
std::vector<RowsShown> card_sections_shown(const StatusCard& card, std::size_t room);

// The sections as text: a blank line, then each section's heading, its
// summary, its left-out line, its rows or its failure lines (wrapped at
// `columns`; 0: not wrapped), one a line.
std::string card_sections_text(const StatusCard& card, const std::vector<RowsShown>& shown, std::size_t columns);

// A notice about one of several routers, its heading on the text's first line.
Notice router_notice(Notice notice, std::string_view heading);

}  // namespace ostrel
