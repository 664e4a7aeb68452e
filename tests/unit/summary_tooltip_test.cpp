#include "core/summary_tooltip.hpp"

#include <string>

#include <gtest/gtest.h>

#include "core/text.hpp"

namespace ostrel {
namespace {

RouterStatusDto with(std::vector<BackendStatusDto> backends) { return {std::nullopt, std::move(backends)}; }

TEST(SummaryTooltip, CountsTheFirstProblemByNameOrTheFailuresCause) {
    const std::string long_host(300, 'h');
    std::string emoji_failure = "failed:";
    for (int i = 0; i < 80; ++i) emoji_failure += "\U0001F534";
    struct Case {
        const char* name;
        PollOutcome outcome;
        std::string tooltip;  // empty: checked by its length only
    };
    const Case cases[] = {
        {"all online, one busy", with({{"http://a", true, 0}, {"http://b", true, 3}}),
         "Ostrel: 2 of 2 backends online"},
        {"one backend", with({{"http://a", true, 0}}), "Ostrel: 1 of 1 backend online"},
        {"no backends", with({}), "Ostrel: The router lists no backends"},
        {"the first offline one by name, its password masked",
         with({{"http://a", true, 0}, {"http://u:pw@b", false, 0}, {"http://c", true, 0}}),
         "Ostrel: 2 of 3 backends online\nOffline: http://u:***@b"},
        {"the others counted", with({{"http://a", false, 0}, {"http://b", false, 2}, {"http://c", false, 0}}),
         "Ostrel: 0 of 3 backends online\nOffline: http://a and 2 more"},
        {"a line feed in an address stays on its line", with({{"http://a\nb", false, 0}}),
         "Ostrel: 0 of 1 backend online\nOffline: http://a\u240Ab"},
        {"a long address is cut, its count kept", with({{"http://" + long_host, false, 0}, {"http://b", false, 0}}),
         ""},
        {"a failed poll: the router and the headline of the failure",
         std::string("HTTP 502 Bad Gateway from http://r/router/status (<html>upstream said no</html>)"),
         "Ostrel: cannot reach the router\nHTTP 502 Bad Gateway from http://r/router/status"},
        {"a long failure is cut between characters", emoji_failure, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tooltip = summary_tooltip(c.outcome);
        const std::size_t units = utf16_from_utf8(tooltip).size();
        EXPECT_LE(units, summary_tooltip_units);
        EXPECT_TRUE(is_valid_utf8(tooltip));
        if (!c.tooltip.empty()) {
            EXPECT_EQ(tooltip, c.tooltip);
        } else {
            EXPECT_GE(units, summary_tooltip_units - 1) << tooltip;  // uses the room it has
            EXPECT_NE(tooltip.find("\u2026"), std::string::npos) << tooltip;
        }
    }
    EXPECT_TRUE(summary_tooltip(with({{"http://" + long_host, false, 0}, {"http://b", false, 0}}))
                    .ends_with("\u2026 and 1 more"));
}

TEST(SummaryTooltip, IsTheViewsTooltipWhereTheFacilityAsksForIt) {
    const PollOutcome outcome = with({{"http://a", false, 0}});
    ViewExtent summary;
    summary.summary_tooltip = true;
    EXPECT_EQ(compose_view("http://r", outcome, summary).tooltip, summary_tooltip(outcome));
    EXPECT_EQ(compose_view("http://r", std::string("refused"), summary).tooltip,
              "Ostrel: cannot reach the router\nrefused");
    EXPECT_TRUE(compose_view("http://r", outcome).tooltip.starts_with("Router: http://r\n"));
}

}  // namespace
}  // namespace ostrel
