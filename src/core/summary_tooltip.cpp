/*
 * Turns the outcome of one poll into the tooltip's text: a failed poll gives its notice title and
 * short cause, a successful one the count of backends by state and, where one is unhealthy, its
 * masked address. Both ways end in summary_two_lines, which sets the fixed texts against the unit
 * limit first and lets just the detail shrink.
 */
#include "core/summary_tooltip.hpp"

#include <variant>

#include "core/backend_rows.hpp"
#include "core/failure_cause.hpp"
#include "core/notices.hpp"
#include "core/shown_text.hpp"
#include "core/text.hpp"

namespace ostrel {

std::string summary_two_lines(std::string first, std::string_view lead, std::string_view detail,
                              std::string_view tail) {
    // The 1 is the line break. A first line of 30 units, a lead of 9 and no tail make 40, which
    // leaves the detail 87 of 127.
    const std::size_t used = utf16_length(first) + 1 + utf16_length(lead) + utf16_length(tail);
    // Must come before the subtraction below, which is unsigned and would wrap round.
    if (used >= summary_tooltip_units) return first;
    first.append("\n").append(lead).append(cut_at_word(detail, summary_tooltip_units - used)).append(tail);
    return first;
}

namespace {

// The short cause of a failure, one line: the cause's plain sentence, or
// the failure text's headline where nothing more is known.
std::string failure_short_cause(const PollFailure& failure, std::string_view router_url) {
    // The cause's plain sentence where one is known, else the text's headline.
    FailureExplanation why = explain_failure(failure.cause, router_url);
    if (!why.sentence.empty()) return std::move(why.sentence);
    return std::string(failure_headline(failure.text));
}

}  // namespace

std::string summary_tooltip(std::string_view router_url, const PollOutcome& outcome) {
    if (const auto* failure = std::get_if<PollFailure>(&outcome)) {
        return summary_two_lines(std::string(failure_notice_title(failure->cause)), "",
                                 one_line(failure_short_cause(*failure, router_url)), "");
    }
    const auto& status = std::get<RouterStatusDto>(outcome);
    std::string first = "Ostrel: " + states_summary(count_states(status));
    const BackendStatusDto* problem = nullptr;
    std::size_t others = 0;
    for (const BackendStatusDto& backend : status.backends) {
        if (backend.healthy) continue;
        // The first unhealthy backend is the one named; three of them give " and 2 more".
        if (problem == nullptr) {
            problem = &backend;
        } else {
            ++others;
        }
    }
    if (problem == nullptr) return first;
    const std::string tail = others == 0 ? std::string() : " and " + std::to_string(others) + " more";
    return summary_two_lines(std::move(first), "Offline: ", one_line(mask_password(problem->url)), tail);
}

}  // namespace ostrel
