/*
 * Checks the conversions that feed a desktop tray item: RGBA pixels reordered to ARGB, a title and
 * text or a whole status card turned into a tooltip pair, and plain strings escaped for menu
 * labels and for notification markup. The tests call free functions and compare what they return
 * with literals; they share no state and can run in any order.
 */
#include "core/status_notifier.hpp"

#include <gtest/gtest.h>

#include "core/poll_view.hpp"

namespace ostrel {
namespace {

TEST(Argb32Pixmap, EveryPixelIsAlphaRedGreenBlueInNetworkOrder) {
    const std::vector<std::uint8_t> rgba = {1, 2, 3, 4, 220, 60, 60, 255};
    EXPECT_EQ(argb32_pixmap(rgba), (std::vector<std::uint8_t>{4, 1, 2, 3, 255, 220, 60, 60}));

    const IconImage start = render_icon(nullptr);
    const std::vector<std::uint8_t> pixmap = argb32_pixmap(start);
    ASSERT_EQ(pixmap.size(), std::size_t{16 * 16 * 4});
    for (std::size_t i = 0; i < pixmap.size(); i += 4) {
        ASSERT_EQ((std::vector<std::uint8_t>(pixmap.begin() + i, pixmap.begin() + i + 4)),
                  (std::vector<std::uint8_t>{255, 220, 60, 60}));
    }
}

TEST(SniToolTip, TitleHeadsTheTooltipOnceThereIsOne) {
    EXPECT_EQ(sni_tool_tip("", "Ostrel Status"), (SniToolTip{"Ostrel Status", ""}));
    EXPECT_EQ(sni_tool_tip("Ostrel (1/2)", "Router: x\nManaged LLM Endpoints:"),
              (SniToolTip{"Ostrel (1/2)", "Router: x\nManaged LLM Endpoints:"}));
}

TEST(SniToolTip, CarriesTheCardWithoutItsTimes) {
    StatusCard card = compose_card(
        "http://r", PollOutcome{RouterStatusDto{"http://a", {{"http://a", true, 0}, {"http://b", false, 2}}}});
    // Set by hand so that the card has times to drop: the expected pair holds the header as title,
    // then the summary and rows, and nothing of this footer.
    card.footer = "Updated 14:02:31 \u00B7 changed 13:58:10";
    EXPECT_EQ(
        sni_card_tool_tip(card),
        (SniToolTip{"Router: http://r",
                    "1 of 2 backends online\n\U0001F7E2 http://a [Preferred]: Online\n\U0001F534 http://b: Offline"}));
    const std::string failure =
        "HTTP 503 Service Unavailable from http://r/router/status (" + std::string(90, 'x') + ")";
    // The bracketed detail is 92 characters long, so it moves to a line of its own and is split
    // after 80: the bracket with 79 x, then 11 x with the closing bracket.
    const SniToolTip failed = sni_card_tool_tip(compose_card("http://r", PollOutcome{failure}));
    EXPECT_EQ(failed.title, "Router: http://r");
    EXPECT_EQ(failed.text, "Cannot get status\nHTTP 503 Service Unavailable from http://r/router/status\n(" +
                               std::string(79, 'x') + "\n" + std::string(11, 'x') + ")");
}

TEST(DesktopTexts, ShowTheirTextLiterally) {
    // A single underscore in a dbusmenu label marks an access key, so labels double it while
    // markup leaves it alone. Markup escapes an ampersand even where it already begins an entity,
    // and keeps quotes as they are.
    const struct {
        std::string text, label, markup;
    } cases[] = {
        {"Quit Tray", "Quit Tray", "Quit Tray"},
        {"Status: 1/2 online", "Status: 1/2 online", "Status: 1/2 online"},
        {"http://my_router:4000", "http://my__router:4000", "http://my_router:4000"},
        {"__a_", "____a__", "__a_"},
        {"<b>&amp;</b> \"x\"", "<b>&amp;</b> \"x\"", "&lt;b&gt;&amp;amp;&lt;/b&gt; \"x\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dbusmenu_label(c.text), c.label) << c.text;
        EXPECT_EQ(notification_markup_escape(c.text), c.markup) << c.text;
    }
}

}  // namespace
}  // namespace ostrel
