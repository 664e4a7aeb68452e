#include "core/summary_tooltip.hpp"

#include <variant>

#include "core/notices.hpp"
#include "core/shown_text.hpp"
#include "core/status_card.hpp"
#include "core/text.hpp"

namespace ostrel {

namespace {

std::size_t units(std::string_view utf8) { return utf16_from_utf8(utf8).size(); }

// `first`, then a line of `lead` + `detail` + `tail`, the detail cut so that
// the whole fits the field.
std::string two_lines(std::string first, std::string_view lead, std::string_view detail, std::string_view tail) {
    const std::size_t used = units(first) + 1 + units(lead) + units(tail);
    if (used >= summary_tooltip_units) return first;
    first.append("\n").append(lead).append(cut_at_word(detail, summary_tooltip_units - used)).append(tail);
    return first;
}

}  // namespace

std::string_view failure_short_cause(std::string_view failure) {
    // The failure's cause in plain words goes here, once failures carry one.
    return failure_headline(failure);
}

std::string summary_tooltip(const PollOutcome& outcome) {
    if (const auto* failure = std::get_if<std::string>(&outcome)) {
        return two_lines("Ostrel: cannot reach the router", "", card_line(failure_short_cause(*failure)), "");
    }
    const auto& status = std::get<RouterStatusDto>(outcome);
    std::string first = "Ostrel: " + card_summary(status);
    const BackendStatusDto* problem = nullptr;
    std::size_t others = 0;
    for (const BackendStatusDto& backend : status.backends) {
        if (backend.healthy) continue;
        if (problem == nullptr) {
            problem = &backend;
        } else {
            ++others;
        }
    }
    if (problem == nullptr) return first;
    const std::string tail = others == 0 ? std::string() : " and " + std::to_string(others) + " more";
    return two_lines(std::move(first), "Offline: ", card_line(mask_password(problem->url)), tail);
}

}  // namespace ostrel
