#include "core/sni_view.hpp"

#include <gtest/gtest.h>

#include "core/poll_view.hpp"

namespace ostrel {
namespace {

TEST(Argb32Pixmap, EveryPixelIsAlphaRedGreenBlueInNetworkOrder) {
    const std::vector<std::uint8_t> rgba = {1, 2, 3, 4, 220, 60, 60, 255};
    EXPECT_EQ(argb32_pixmap(rgba), (std::vector<std::uint8_t>{4, 1, 2, 3, 255, 220, 60, 60}));

    const std::vector<std::uint8_t> start = draw_icon(StatusImage{StateMark::offline, true}, 16);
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

TEST(SniToolTip, BodyWithMarkupCharactersIsEscapedAndWrappedForEveryHost) {
    const struct {
        std::string text, on_bus;
    } cases[] = {
        // Nothing any host would read as markup: as it stands, lines and all.
        {"Router: http://r:4000\nManaged LLM Endpoints:\n\u2022 http://a:1 [Preferred]: x",
         "Router: http://r:4000\nManaged LLM Endpoints:\n\u2022 http://a:1 [Preferred]: x"},
        {"a > b \"q\" 'x' ;", "a > b \"q\" 'x' ;"},
        {"", ""},
        // A query string or a tag in an address, on any line.
        {"Router: http://r/?a=1&b=2", "<span>Router: http://r/?a=1&amp;b=2</span>"},
        {"Router: x\n\u2022 http://<b>a</b>: y", "<span>Router: x\n\u2022 http://&lt;b&gt;a&lt;/b&gt;: y</span>"},
        {"&amp;", "<span>&amp;amp;</span>"},
    };
    // A heading with them goes into the body, under a fixed heading.
    EXPECT_EQ(sni_tool_tip_on_bus({"Router: http://r/?a=1&b=2", "1 of 1 backend online"}),
              (SniToolTip{"Ostrel Tray", "<span>Router: http://r/?a=1&amp;b=2\n1 of 1 backend online</span>"}));
    for (const auto& c : cases) {
        EXPECT_EQ(sni_tool_tip_on_bus({"Ostrel (1/2)", c.text}), (SniToolTip{"Ostrel (1/2)", c.on_bus})) << c.text;
    }
}

// The state in words, told by the state itself: the same for its shape and
// for its plain square.
TEST(IconAccessibleDesc, SaysTheStateWhateverTheImageLooksLike) {
    RouterStatusDto busy, online, down;
    busy.backends = {{"u", true, 2}};
    online.backends = {{"u", true, 0}, {"v", false, 9}};
    down.backends = {{"u", false, 0}};
    const struct {
        const RouterStatusDto* status;
        const char* text;
    } cases[] = {
        {&busy, "Ostrel router: busy"},
        {&online, "Ostrel router: online"},
        {&down, "Ostrel router: offline or unreachable"},
        {nullptr, "Ostrel router: offline or unreachable"},
    };
    for (const auto& c : cases) {
        StatusImage image = status_image(c.status);
        EXPECT_EQ(icon_accessible_desc(image), c.text);
        image.plain = true;
        EXPECT_EQ(icon_accessible_desc(image), c.text);
    }
}

TEST(SniSignals, OnlyWhatChangedIsAnnounced) {
    const std::vector<std::uint8_t> red = {255, 220, 60, 60}, green = {255, 64, 180, 64};
    const SniShown start{red, "", "Ostrel Status"};
    const SniShown up{green, "Ostrel (1/1)", "Router: r\nManaged LLM Endpoints:\n\u2022 a: on"};
    const struct {
        const char* what;
        SniShown before, after;
        SniSignals signals;
    } cases[] = {
        {"the same poll again", up, up, {}},
        {"the first result", start, up, {true, true, true}},
        {"another colour only", up, {red, up.title, up.tooltip}, {true, false, false}},
        // The title heads the tooltip.
        {"another title only", up, {green, "Ostrel (0/1)", up.tooltip}, {false, true, true}},
        {"another tooltip only", up, {green, up.title, "Router: r"}, {false, false, true}},
        // Before the first result the tooltip text is the heading: a title that
        // takes its place with the same text is no new tooltip.
        {"heading moves to the title", {red, "", "T"}, {red, "T", ""}, {false, true, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(sni_signals(c.before, c.after), c.signals) << c.what;
}

TEST(MenuUpdate, NewLayoutOnlyForOtherItemsAndChangedPropertiesByTheirIds) {
    const MenuItem quit{"Quit Tray", true, MenuAction::quit};
    const std::vector<MenuItem> none, one_of_two{{"Status: 1/2 online", false}, quit},
        two_of_two{{"Status: 2/2 online", false}, quit}, error{{"Status: error", false}, quit};
    const struct {
        const char* what;
        std::vector<MenuItem> before, after;
        MenuUpdate update;
    } cases[] = {
        {"the same menu again", one_of_two, one_of_two, {}},
        {"the first menu", none, one_of_two, {true, {}}},
        {"a new status label", one_of_two, two_of_two, {false, {1}}},
        {"an error after a document", two_of_two, error, {false, {1}}},
        {"the quit item enabled no more",
         one_of_two,
         {one_of_two[0], {"Quit Tray", false, MenuAction::quit}},
         {false, {2}}},
        {"both items", one_of_two, {{"a", true}, {"b", false}}, {false, {1, 2}}},
        {"an item fewer", one_of_two, {quit}, {true, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(menu_update(c.before, c.after), c.update) << c.what;
}

// Forty backends, five offline: the tooltip holds twenty rows, the offline
// ones first, and says right after the summary what it left out; the click's
// notice adds the latest changes.
TEST(SniToolTip, HoldsTwentyRowsProblemsFirstAndTheNoticeTheChanges) {
    std::vector<BackendStatusDto> forty;
    for (int i = 0; i < 40; ++i) forty.push_back({"http://b" + std::to_string(i), i % 8 != 7, 0});
    const PollOutcome before{RouterStatusDto{std::nullopt, forty}};
    forty[39].healthy = true;
    forty[0].healthy = false;
    const PollOutcome after{RouterStatusDto{std::nullopt, forty}};
    BackendHistory history;
    history_step(history, std::get<RouterStatusDto>(before), LocalTime{2026, 3, 2, 14, 0, 0});
    history_step(history, std::get<RouterStatusDto>(after), LocalTime{2026, 3, 2, 14, 2, 0});
    const StatusCard card = compose_card("http://r", after, sni_card_rows, &history);
    const SniToolTip tip = sni_card_tool_tip(card);
    std::vector<std::string> lines;
    for (std::size_t from = 0, to; from <= tip.text.size(); from = to + 1) {
        to = std::min(tip.text.find('\n', from), tip.text.size());
        lines.push_back(tip.text.substr(from, to - from));
    }
    ASSERT_EQ(lines.size(), 2 + sni_card_rows);
    EXPECT_EQ(lines[0], "35 of 40 online \u00B7 5 offline");
    EXPECT_EQ(lines[1], "20 shown, problems first; 20 more online");
    EXPECT_EQ(lines[2], "\u2715 http://b0: Offline since 14:02");
    EXPECT_EQ(lines[3], "\u2715 http://b7: Offline since 14:00");
    EXPECT_EQ(lines[6], "\u2715 http://b31: Offline since 14:00");
    EXPECT_EQ(lines[7], "\u25CF http://b1: Online");
    EXPECT_EQ(
        sni_status_notice(card),
        (SniToolTip{tip.title, tip.text + "\n\nLatest changes:\n14:02 http://b39 back\n14:02 http://b0 offline"}));
}

TEST(SniToolTip, CarriesTheCardWithoutItsTimes) {
    StatusCard card = compose_card(
        "http://r", PollOutcome{RouterStatusDto{"http://a", {{"http://a", true, 0}, {"http://b", false, 2}}}});
    card.footer = "Updated 14:02:31 \u00B7 changed 13:58:10";
    EXPECT_EQ(
        sni_card_tool_tip(card),
        (SniToolTip{"Router: http://r",
                    "1 of 2 online \u00B7 1 offline\n\u25CF http://a [Preferred]: Online\n\u2715 http://b: Offline"}));
    const std::string failure =
        "HTTP 503 Service Unavailable from http://r/router/status (" + std::string(90, 'x') + ")";
    // Why it failed stands above the failure text, which stays whole.
    const SniToolTip failed = sni_card_tool_tip(compose_card("http://r", PollFailure{failure, http_status_cause(503)}));
    EXPECT_EQ(failed.title, "Router: http://r");
    EXPECT_EQ(failed.text, "Cannot get status\nThe router itself reports a fault (HTTP 503 Service Unavailable).\n"
                           "The router is reachable but not well: look at the router's own log.\nHTTP 503 Service Unavailable from http://r/router/status\n(" +
                               std::string(79, 'x') + "\n" + std::string(11, 'x') + ")");
}

TEST(DesktopTexts, ShowTheirTextLiterally) {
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
