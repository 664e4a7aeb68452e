#include "core/routers_view.hpp"

#include <algorithm>
#include <tuple>
#include <variant>

#include "core/backend_rows.hpp"
#include "core/shown_text.hpp"
#include "core/summary_tooltip.hpp"
#include "core/text.hpp"

namespace ostrel {

namespace {

// Over the routers polled: how many answered, how many did not, and the
// counts of every backend of those that answered.
struct RoutersCounted {
    std::size_t answered = 0;
    std::size_t unreachable = 0;
    std::size_t healthy = 0;
    std::size_t backends = 0;
    StateCounts states{};
};

RouterTally tally_of(const RouterShown& router) {
    return router.tally != nullptr ? *router.tally : tally_router(*router.outcome);
}

RoutersCounted count_routers(std::span<const RouterShown> routers) {
    RoutersCounted counted;
    for (const RouterShown& router : routers) {
        if (router.outcome == nullptr) continue;
        const RouterTally tally = tally_of(router);
        if (!tally.answered) {
            ++counted.unreachable;
            continue;
        }
        ++counted.answered;
        counted.healthy += tally.healthy;
        for (std::size_t i = 0; i < tally.states.size(); ++i) {
            counted.backends += tally.states[i];
            counted.states[i] += tally.states[i];
        }
    }
    return counted;
}

std::string unreachable_text(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " router unreachable" : " routers unreachable");
}

// "5/8", and ", 1 router unreachable" when some did not answer.
std::string counts_text(const RoutersCounted& counted, std::string_view after_counts) {
    std::string text = std::to_string(counted.healthy) + "/" + std::to_string(counted.backends);
    text.append(after_counts);
    if (counted.unreachable > 0) text.append(", ").append(unreachable_text(counted.unreachable));
    return text;
}

}  // namespace

RouterTally tally_router(const PollOutcome& outcome) {
    RouterTally tally;
    const auto* status = std::get_if<RouterStatusDto>(&outcome);
    tally.state = status_image(status).state;
    if (status == nullptr) return tally;
    tally.answered = true;
    tally.states = count_states(*status);
    tally.healthy = count_of(tally.states, StateMark::online) + count_of(tally.states, StateMark::busy);
    return tally;
}

std::string router_heading(std::string_view url, std::string_view name) {
    return one_line(name.empty() ? mask_password(url) : std::string(name));
}

StateMark worst_state(std::span<const StateMark> states) {
    const auto rank = [](StateMark m) { return m == StateMark::offline ? 2 : m == StateMark::busy ? 1 : 0; };
    StateMark worst = StateMark::online;
    for (const StateMark m : states) {
        if (rank(m) > rank(worst)) worst = m;
    }
    return worst;
}

StateMark routers_state(std::span<const RouterShown> routers) {
    std::vector<StateMark> states;
    for (const RouterShown& router : routers) {
        if (router.outcome != nullptr) states.push_back(tally_of(router).state);
    }
    return states.empty() ? StateMark::offline : worst_state(states);
}

std::string routers_title(std::span<const RouterShown> routers) {
    const RoutersCounted counted = count_routers(routers);
    if (counted.answered == 0) return "Ostrel (unreachable)";
    return "Ostrel (" + counts_text(counted, "") + ")";
}

std::string routers_status_item(std::span<const RouterShown> routers) {
    const RoutersCounted counted = count_routers(routers);
    if (counted.answered == 0) return "Status: error";
    return "Status: " + counts_text(counted, " online");
}

TrayView compose_routers_view(std::span<const RouterShown> routers, const ViewExtent& extent) {
    TrayView view;
    view.image = StatusImage{routers_state(routers)};
    view.title = routers_title(routers);
    if (extent.summary_tooltip) {
        view.tooltip = routers_summary_tooltip(routers);
    } else if (extent.tooltip_bytes != 0) {
        for (const RouterShown& router : routers) {
            if (router.outcome == nullptr) continue;
            if (!view.tooltip.empty()) view.tooltip.append("\n\n");
            view.tooltip.append(view_tooltip(router.url, *router.outcome, extent));
        }
    }
    view.menu = {{routers_status_item(routers), false}};
    for (const RouterShown& router : routers) {
        if (router.outcome == nullptr || extent.menu_rows == 0) continue;
        const RouterTally tally = tally_of(router);
        std::string counts = "unreachable";
        if (tally.answered) {
            const std::size_t all = tally.states[0] + tally.states[1] + tally.states[2];
            counts = std::to_string(tally.healthy) + "/" + std::to_string(all) + " online";
        }
        MenuItem item;
        append_row_text(item.text, tally.state, router_heading(router.url, router.name), false, counts, "");
        view.menu.push_back(std::move(item));
    }
    view.menu.push_back(quit_item);
    return view;
}

std::string routers_summary_tooltip(std::span<const RouterShown> routers) {
    const RoutersCounted counted = count_routers(routers);
    const std::size_t polled = counted.answered + counted.unreachable;
    std::string first = "Ostrel: " + std::to_string(polled) + " routers";
    if (counted.answered > 0) first.append(" \u00B7 ").append(states_summary(counted.states));
    const RouterShown* problem = nullptr;
    std::size_t others = 0;
    for (const RouterShown& router : routers) {
        if (router.outcome == nullptr || tally_of(router).answered) continue;
        if (problem == nullptr) {
            problem = &router;
        } else {
            ++others;
        }
    }
    first = cut_at_word(first, summary_tooltip_units);
    if (problem == nullptr) return first;
    const std::string tail = others == 0 ? std::string() : " and " + std::to_string(others) + " more";
    return summary_two_lines(std::move(first), "Unreachable: ", router_heading(problem->url, problem->name), tail);
}

void compose_routers_card(std::span<const RouterShown> routers, std::size_t rows_kept, StatusCard& card) {
    const RoutersCounted counted = count_routers(routers);
    card.rows.clear();
    card.row_count = 0;
    card.changes.clear();
    card.reason.clear();
    card.hint.clear();
    card.failure.clear();
    card.footer.clear();
    card.counts = counted.states;
    card.section_rows = rows_kept;
    card.header = std::to_string(counted.answered + counted.unreachable) + " routers";
    if (counted.answered == 0) {
        card.summary = "No router can be reached";
    } else {
        card.summary = states_summary(counted.states);
        if (counted.unreachable > 0) card.summary.append(" \u00B7 ").append(unreachable_text(counted.unreachable));
    }
    std::size_t k = 0;
    for (const RouterShown& router : routers) {
        if (router.outcome == nullptr) continue;
        if (k == card.sections.size()) card.sections.emplace_back();
        StatusCard& section = card.sections[k++];
        compose_card(router.url, *router.outcome, rows_kept, section, router.history);
        section.header = router_heading(router.url, router.name);
    }
    card.sections.resize(k);
    // The latest changes of every router, newest first, each with its router's heading.
    std::vector<std::pair<const BackendChange*, std::string_view>> changes;
    std::vector<std::string> headings;
    headings.reserve(routers.size());  // never moved: the changes refer to them
    for (const RouterShown& router : routers) {
        if (router.outcome == nullptr || router.history == nullptr) continue;
        headings.push_back(router_heading(router.url, router.name));
        for (const BackendChange& change : router.history->changes) changes.emplace_back(&change, headings.back());
    }
    const auto key = [](const LocalTime& t) { return std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second); };
    std::stable_sort(changes.begin(), changes.end(),
                     [&](const auto& a, const auto& b) { return key(a.first->at) > key(b.first->at); });
    if (changes.size() > recent_changes_kept) changes.resize(recent_changes_kept);
    for (const auto& [change, heading] : changes) {
        std::string text = change_text(*change);
        text.insert(text.find(' ') + 1, std::string(heading) + ": ");
        card.changes.push_back(std::move(text));
    }
}

std::vector<RowsShown> card_sections_shown(const StatusCard& card, std::size_t room) {
    // Every section's rows in one list, chosen as one card's are.
    std::vector<std::pair<std::size_t, std::size_t>> at;  // (section, row)
    for (std::size_t s = 0; s < card.sections.size(); ++s) {
        for (std::size_t r = 0; r < card.sections[s].rows.size(); ++r) at.emplace_back(s, r);
    }
    std::vector<std::size_t> order;
    rows_in_room(
        at.size(), room, [&](std::size_t i) { return card.sections[at[i].first].rows[at[i].second].mark; }, order);
    std::vector<RowsShown> shown(card.sections.size());
    std::vector<StateCounts> counts(card.sections.size());
    for (const std::size_t i : order) {
        const auto [s, r] = at[i];
        shown[s].rows.push_back(r);
        ++count_of(counts[s], card.sections[s].rows[r].mark);
    }
    for (std::size_t s = 0; s < card.sections.size(); ++s) {
        shown[s].left_out = left_out_line(card.sections[s].counts, counts[s]);
    }
    return shown;
}

std::string card_sections_text(const StatusCard& card, const std::vector<RowsShown>& shown, std::size_t columns) {
    std::string text;
    for (std::size_t s = 0; s < card.sections.size(); ++s) {
        const StatusCard& section = card.sections[s];
        text.append("\n\n").append(section.header).append("\n").append(section.summary);
        if (!shown[s].left_out.empty()) text.append("\n").append(shown[s].left_out);
        for (const std::size_t r : shown[s].rows) text.append("\n").append(card_row_text(section.rows[r]));
        if (section.failure.empty()) continue;
        if (columns == 0) {
            text.append("\n").append(card_failure_lines(section));
        } else {
            for (const std::string& line : wrap_text(card_failure_lines(section), columns))
                text.append("\n").append(line);
        }
    }
    return text;
}

Notice router_notice(Notice notice, std::string_view heading) {
    notice.text = cut_at_word(std::string(heading) + "\n" + notice.text, notice_text_units);
    return notice;
}

}  // namespace ostrel
