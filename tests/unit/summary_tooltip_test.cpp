/*
 * Checks the short tooltip that sums up a poll in one or two lines: the counts and the first
 * offline backend, or the title and cause of a failed poll. A table of outcomes goes through
 * summary_tooltip, with each result held to a length limit in UTF-16 units and to valid UTF-8. The
 * last test shows that compose_view uses the same text when its extent asks for it.
 */
#include "core/summary_tooltip.hpp"

#include <string>

#include <gtest/gtest.h>

#include "core/text.hpp"

namespace ostrel {
namespace {

// Leaves the preferred backend's address empty; the result converts to a PollOutcome where one is
// wanted.
RouterStatusDto with(std::vector<BackendStatusDto> backends) { return {std::nullopt, std::move(backends)}; }

TEST(SummaryTooltip, CountsTheFirstProblemByNameOrTheFailuresCause) {
    const std::string long_host(300, 'h');
    std::string emoji_failure = "failed:";
    // Each of these characters takes two UTF-16 units, so the text has 7 + 80 * 2 = 167 units, and
    // a cut at an odd place could split a pair.
    for (int i = 0; i < 80; ++i) emoji_failure += "\U0001F534";
    struct Case {
        const char* name;
        PollOutcome outcome;
        std::string tooltip;  // empty: checked by its length only
    };
    // The rows cover what may alter the counts or the second line. Busy backends are counted among
    // the online ones, and a line feed becomes a visible symbol so that an address can't add a
    // line. A failure of unknown cause loses its bracketed detail, while a known cause supplies
    // both the title and the sentence.
    const Case cases[] = {
        {"all online, one busy", with({{"http://a", true, 0}, {"http://b", true, 3}}),
         "Ostrel: 2 of 2 online (1 busy)"},
        {"one backend", with({{"http://a", true, 0}}), "Ostrel: 1 of 1 online"},
        {"no backends", with({}), "Ostrel: The router lists no backends"},
        {"the first offline one by name, its password masked",
         with({{"http://a", true, 0}, {"http://u:pw@b", false, 0}, {"http://c", true, 0}}),
         "Ostrel: 2 of 3 online \u00B7 1 offline\nOffline: http://u:***@b"},
        {"the others counted", with({{"http://a", false, 0}, {"http://b", false, 2}, {"http://c", false, 0}}),
         "Ostrel: 0 of 3 online \u00B7 3 offline\nOffline: http://a and 2 more"},
        {"a line feed in an address stays on its line", with({{"http://a\nb", false, 0}}),
         "Ostrel: 0 of 1 online \u00B7 1 offline\nOffline: http://a\u240Ab"},
        {"a long address is cut, its count kept", with({{"http://" + long_host, false, 0}, {"http://b", false, 0}}),
         ""},
        {"a failed poll of unknown cause: the title and the headline of the failure",
         std::string("HTTP 502 Bad Gateway from http://r/router/status (<html>upstream said no</html>)"),
         "Ostrel router unreachable\nHTTP 502 Bad Gateway from http://r/router/status"},
        {"a failed poll with its cause: the cause's title and sentence",
         PollFailure("HTTP 502 Bad Gateway from http://r/router/status (<html>upstream said no</html>)",
                     http_status_cause(502)),
         "Ostrel router reports a fault\nThe router itself reports a fault (HTTP 502 Bad Gateway)."},
        {"a refused connection", PollFailure("request failed: error sending request for url (http://r/router/status)",
                                             FailureCause{FailureKind::refused}),
         "Ostrel router unreachable\nThe router's computer refused the connection: nothing is listening at that "
         "port."},
        {"a long failure is cut between characters", emoji_failure, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tooltip = summary_tooltip("http://r", c.outcome);
        // The limit is in UTF-16 units, not bytes, so the UTF-8 text is converted before it is
        // measured.
        const std::size_t units = utf16_from_utf8(tooltip).size();
        EXPECT_LE(units, summary_tooltip_units);
        EXPECT_TRUE(is_valid_utf8(tooltip));
        if (!c.tooltip.empty()) {
            EXPECT_EQ(tooltip, c.tooltip);
        } else {
            // One unit may stay unused, because a character that needs two doesn't fit into the
            // last one.
            EXPECT_GE(units, summary_tooltip_units - 1) << tooltip;  // uses the room it has
            EXPECT_NE(tooltip.find("\u2026"), std::string::npos) << tooltip;
        }
    }
    // The table checks this case by length only; here the cut must fall inside the address, so
    // that the count of the other offline backends survives after it.
    EXPECT_TRUE(summary_tooltip("http://r", with({{"http://" + long_host, false, 0}, {"http://b", false, 0}}))
                    .ends_with("\u2026 and 1 more"));
}

TEST(SummaryTooltip, IsTheViewsTooltipWhereTheFacilityAsksForIt) {
    const PollOutcome outcome = with({{"http://a", false, 0}});
    ViewExtent summary;
    summary.summary_tooltip = true;
    EXPECT_EQ(compose_view("http://r", outcome, summary).tooltip, summary_tooltip("http://r", outcome));
    EXPECT_EQ(compose_view("http://r", std::string("refused"), summary).tooltip,
              "Ostrel router unreachable\nrefused");
    // Without an extent the view keeps the long tooltip that starts with the router's address, so
    // the short one has to be asked for.
    EXPECT_TRUE(compose_view("http://r", outcome).tooltip.starts_with("Router: http://r\n"));
}

}  // namespace
}  // namespace ostrel
