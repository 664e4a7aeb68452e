#include "core/poll_view.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

const std::string url = "http://router.lan:8080";

RouterStatusDto doc(std::vector<BackendStatusDto> backends, std::optional<std::string> preferred = std::nullopt) {
    return RouterStatusDto{std::move(preferred), std::move(backends)};
}

struct Rgba {
    int r, g, b, a;
};
constexpr Rgba red{220, 60, 60, 255};
constexpr Rgba amber{255, 180, 0, 255};
constexpr Rgba green{64, 180, 64, 255};

// Every one of the side x side pixels has the colour (a plain filled square).
template <class Pixels>
void expect_filled(const Pixels& image, Rgba c, int side = 16) {
    ASSERT_EQ(image.size(), std::size_t(side) * side * 4);
    for (std::size_t i = 0; i < image.size(); i += 4) {
        ASSERT_EQ(image[i], c.r) << "pixel " << i / 4;
        ASSERT_EQ(image[i + 1], c.g) << "pixel " << i / 4;
        ASSERT_EQ(image[i + 2], c.b) << "pixel " << i / 4;
        ASSERT_EQ(image[i + 3], c.a) << "pixel " << i / 4;
    }
}

template <class Pixels>
std::size_t count_colour(const Pixels& image, Rgba c) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < image.size(); i += 4) {
        n += image[i] == c.r && image[i + 1] == c.g && image[i + 2] == c.b && image[i + 3] == c.a;
    }
    return n;
}

// The colour fills most of the square (the shape on it takes the rest), and
// no pixel is see-through.
template <class Pixels>
void expect_body(const Pixels& image, Rgba c, int side = 16) {
    ASSERT_EQ(image.size(), std::size_t(side) * side * 4);
    EXPECT_GE(count_colour(image, c) * 10, std::size_t(side) * side * 6) << "of " << side * side;
    for (std::size_t i = 3; i < image.size(); i += 4) ASSERT_EQ(image[i], 255) << "pixel " << i / 4;
}

// Which pixels are dark, as a grey or high-contrast panel shows them: the
// ink of a shape, not any of the three colours (the red, the darkest, is a
// grey of 108 of 255).
std::vector<bool> dark_pattern(const std::vector<std::uint8_t>& image) {
    std::vector<bool> dark;
    for (std::size_t i = 0; i + 3 < image.size(); i += 4) {
        dark.push_back(image[i] * 299 + image[i + 1] * 587 + image[i + 2] * 114 < 66 * 1000);
    }
    return dark;
}

TEST(RenderIcon, ColourFollowsHealthyBackendsOnly) {
    struct Case {
        const char* name;
        std::vector<BackendStatusDto> backends;
        StateMark state;
        Rgba colour;
    };
    using enum StateMark;
    const Case cases[] = {
        {"empty list", {}, offline, red},
        {"all offline, some busy", {{"a", false, 5}, {"b", false, 0}}, offline, red},
        {"one healthy idle", {{"a", true, 0}}, online, green},
        {"healthy idle plus healthy busy", {{"a", true, 0}, {"b", true, 1}}, busy, amber},
        {"busy first", {{"a", true, 7}, {"b", true, 0}}, busy, amber},
        {"healthy idle plus offline busy", {{"a", true, 0}, {"b", false, 9}}, online, green},
        {"u64 max active", {{"a", true, std::numeric_limits<std::uint64_t>::max()}}, busy, amber},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RouterStatusDto d = doc(c.backends);
        EXPECT_EQ(status_image(&d), StatusImage{c.state});
        expect_body(render_icon(&d), c.colour);
    }
    SCOPED_TRACE("no document");
    EXPECT_EQ(status_image(nullptr), StatusImage{offline});
    expect_body(render_icon(nullptr), red);
}

TEST(RenderIcon, EverySizeAShellAsksForHasTheSameColour) {
    const RouterStatusDto busy = doc({{"a", true, 0}, {"b", true, 2}});
    const RouterStatusDto idle = doc({{"a", true, 0}, {"b", false, 2}});
    // 20, 24, 28, 32 and 40: a Windows taskbar at 125 to 250 %; the rest: Linux panels.
    for (int side : {16, 20, 22, 24, 28, 32, 40, 48, 64, 256}) {
        SCOPED_TRACE(side);
        expect_body(render_icon(&busy, side), amber, side);
        expect_body(render_icon(&idle, side), green, side);
        expect_body(render_icon(nullptr, side), red, side);
    }
    EXPECT_EQ(render_icon(&busy, 1).size(), 4u);
    // The 16 x 16 icon object is the same image at its own size.
    const std::vector<std::uint8_t> sixteen = render_icon(&busy, 16);
    const IconImage fixed = render_icon(&busy);
    EXPECT_TRUE(std::equal(sixteen.begin(), sixteen.end(), fixed.begin(), fixed.end()));
    // No side, or one past what any shell asks for, draws nothing.
    for (int side : {0, -16, 257, 1 << 20}) EXPECT_TRUE(render_icon(&busy, side).empty()) << side;
}

// Without colour (a colour-blind user, a grey panel) the states still differ:
// each has a shape of its own in light and dark at the notification area's
// sizes, and the shape stays inside the square.
TEST(RenderIcon, StatesDifferInLightAndDarkNotOnlyInHue) {
    for (int side : {16, 32}) {
        SCOPED_TRACE(side);
        std::vector<std::vector<bool>> patterns;
        for (const StateMarkInfo& mark : state_marks) {
            const std::vector<bool> dark = dark_pattern(draw_icon(StatusImage{mark.state}, side));
            const auto inked = static_cast<std::size_t>(std::count(dark.begin(), dark.end(), true));
            EXPECT_GE(inked * 10, std::size_t(side) * side) << mark.word;
            EXPECT_FALSE(dark.front() || dark.back()) << mark.word;
            patterns.push_back(dark);
        }
        for (std::size_t a = 0; a < patterns.size(); ++a) {
            for (std::size_t b = a + 1; b < patterns.size(); ++b) {
                std::size_t differ = 0;
                for (std::size_t i = 0; i < patterns[a].size(); ++i) differ += patterns[a][i] != patterns[b][i];
                EXPECT_GE(differ * 10, std::size_t(side) * side) << state_marks[a].word << " / " << state_marks[b].word;
            }
        }
    }
}

// The `plain_icons` setting: a plain filled square of the state's colour at
// every size, as before the shapes.
TEST(RenderIcon, PlainIsTheFilledSquareAlone) {
    const struct {
        StateMark state;
        Rgba colour;
    } cases[] = {{StateMark::online, green}, {StateMark::busy, amber}, {StateMark::offline, red}};
    for (const auto& c : cases) {
        for (int side : {1, 16, 20, 22, 24, 32, 48, 64, 256}) {
            SCOPED_TRACE(side);
            expect_filled(draw_icon(StatusImage{c.state, true}, side), c.colour, side);
        }
    }
}

// A panel asks for the same sides of the same image on every poll: each is
// drawn once, and is what draw_icon draws.
TEST(RenderIcon, EachImageAndSideIsDrawnOnceAndKeptWithinItsBound) {
    IconDrawings drawings;
    const StatusImage shapes[] = {{StateMark::online, false}, {StateMark::busy, false}, {StateMark::online, true}};
    for (int poll = 0; poll < 3; ++poll) {
        for (const StatusImage& image : shapes) {
            for (int side : {16, 22, 64}) {
                SCOPED_TRACE(side);
                EXPECT_EQ(drawn_icon(drawings, image, side), draw_icon(image, side));
            }
        }
    }
    EXPECT_EQ(drawings.made.size(), 9u);
    const std::uint8_t* kept = drawn_icon(drawings, shapes[0], 16).data();
    EXPECT_EQ(drawn_icon(drawings, shapes[0], 16).data(), kept) << "drawn again";
    for (int side = 1; side <= 100; ++side) (void)drawn_icon(drawings, shapes[1], side);
    EXPECT_LE(drawings.made.size(), max_icon_drawings);
}

TEST(StatusLabel, TableAndByteLengths) {
    struct Case {
        bool healthy;
        std::uint64_t active;
        std::string text;
    };
    const Case cases[] = {
        {false, 0, "\U0001F534 Offline"},
        {false, 42, "\U0001F534 Offline"},
        {true, 0, "\U0001F7E2 Online"},
        {true, 1, "\U0001F7E1 Busy (1 active)"},  // no singular form
        {true, 3, "\U0001F7E1 Busy (3 active)"},
        {true, std::numeric_limits<std::uint64_t>::max(), "\U0001F7E1 Busy (18446744073709551615 active)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status_label(c.healthy, c.active), c.text) << c.healthy << " " << c.active;
    }
    EXPECT_EQ(status_label(false, 0).size(), 12u);
    EXPECT_EQ(status_label(true, 0).size(), 11u);
    EXPECT_EQ(status_label(true, 12345).size(), 11u + 5 + 8);
}

TEST(ComposeView, ExampleWithPreferredHealthyBusyAndOffline) {
    const PollOutcome outcome =
        doc({{"http://u1", true, 0}, {"http://u2", true, 3}, {"http://u3", false, 5}}, "http://u1");
    const TrayView view = compose_view(url, outcome);
    EXPECT_EQ(view.image, StatusImage{StateMark::busy});
    EXPECT_EQ(view.title, "Ostrel (2/3)");
    EXPECT_EQ(view.tooltip,
              "Router: http://router.lan:8080\n"
              "Managed LLM Endpoints:\n"
              "\u2022 http://u1 [Preferred]: \U0001F7E2 Online\n"
              "\u2022 http://u2: \U0001F7E1 Busy (3 active)\n"
              "\u2022 http://u3: \U0001F534 Offline");
    const std::vector<MenuItem> menu{{"Status: 2/3 online", false},
                                     {"\u25CF http://u1 [Preferred]: Online", false},
                                     {"\u25D0 http://u2: Busy (3 active)", false},
                                     {"\u2715 http://u3: Offline", false},
                                     {"Quit Tray", true, MenuAction::quit}};
    EXPECT_EQ(view.menu, menu);
}

// Below the status item, a greyed row per backend: all of them in the
// router's order while they fit, else problems first and a row for the rest.
TEST(ComposeView, MenuListsTheBackendsProblemsFirst) {
    const auto texts = [](const TrayView& view) {
        std::vector<std::string> rows;
        for (std::size_t i = 1; i + 1 < view.menu.size(); ++i) {
            EXPECT_FALSE(view.menu[i].enabled);
            EXPECT_EQ(view.menu[i].action, MenuAction::none);
            rows.push_back(view.menu[i].text);
        }
        return rows;
    };
    std::vector<BackendStatusDto> forty;
    for (int i = 0; i < 40; ++i) forty.push_back({"http://b" + std::to_string(i), i % 8 != 7, i == 2 ? 1u : 0u});
    const std::vector<std::string> rows = texts(compose_view(url, doc(forty)));
    ASSERT_EQ(rows.size(), menu_backend_rows + 1);
    EXPECT_EQ(rows[0], "\u2715 http://b7: Offline");
    EXPECT_EQ(rows[4], "\u2715 http://b39: Offline");
    EXPECT_EQ(rows[5], "\u25D0 http://b2: Busy (1 active)");
    EXPECT_EQ(rows[6], "\u25CF http://b0: Online");
    EXPECT_EQ(rows[19], "\u25CF http://b16: Online");
    EXPECT_EQ(rows[20], "\u2026 20 more online");

    // Twenty fit: the router's order, no row for the rest; with the history,
    // since when.
    forty.resize(20);
    BackendHistory history;
    history_step(history, doc(forty), LocalTime{2026, 3, 2, 9, 5, 0});
    const std::vector<std::string> twenty = texts(compose_view(url, doc(forty), {}, &history));
    ASSERT_EQ(twenty.size(), 20u);
    EXPECT_EQ(twenty[0], "\u25CF http://b0: Online");
    EXPECT_EQ(twenty[7], "\u2715 http://b7: Offline since 09:05");
    EXPECT_EQ(twenty[2], "\u25D0 http://b2: Busy (1 active) since 09:05");
    // A failed poll lists none, nor a facility that shows no menu rows.
    EXPECT_EQ(compose_view(url, PollOutcome{std::string("E")}).menu.size(), 2u);
    EXPECT_EQ(compose_view(url, doc(forty), ViewExtent{0, false, 0, 0}).menu.size(), 2u);
}

TEST(ComposeView, DocumentEdgeCases) {
    struct Case {
        const char* name;
        RouterStatusDto status;
        std::string title;
        std::string tooltip;
        std::string status_item;
    };
    const std::string head = "Router: " + url + "\nManaged LLM Endpoints:";
    const Case cases[] = {
        {"empty list: heading only, no trailing line feed", doc({}), "Ostrel (0/0)", head, "Status: 0/0 online"},
        {"all offline with active requests", doc({{"a", false, 2}, {"b", false, 0}}), "Ostrel (0/2)",
         head + "\n\u2022 a: \U0001F534 Offline\n\u2022 b: \U0001F534 Offline", "Status: 0/2 online"},
        {"preferred marker on every equal url", doc({{"a", true, 0}, {"b", true, 0}, {"a", false, 0}}, "a"),
         "Ostrel (2/3)",
         head + "\n\u2022 a [Preferred]: \U0001F7E2 Online\n\u2022 b: \U0001F7E2 Online\n\u2022 a [Preferred]: "
                "\U0001F534 Offline",
         "Status: 2/3 online"},
        {"preferred compared byte for byte", doc({{"http://a/", true, 0}, {"HTTP://A", true, 0}}, "http://a"),
         "Ostrel (2/2)", head + "\n\u2022 http://a/: \U0001F7E2 Online\n\u2022 HTTP://A: \U0001F7E2 Online",
         "Status: 2/2 online"},
        {"preferred naming no listed url", doc({{"a", true, 1}}, "z"), "Ostrel (1/1)",
         head + "\n\u2022 a: \U0001F7E1 Busy (1 active)", "Status: 1/1 online"},
        {"u64 max in full", doc({{"a", true, std::numeric_limits<std::uint64_t>::max()}}), "Ostrel (1/1)",
         head + "\n\u2022 a: \U0001F7E1 Busy (18446744073709551615 active)", "Status: 1/1 online"},
        // Inner line feeds stay; only the outer white space of the whole text goes.
        {"line feeds and blanks inside urls kept", doc({{"x\ny", true, 0}, {"last \n\u3000", false, 0}}),
         "Ostrel (1/2)", head + "\n\u2022 x\ny: \U0001F7E2 Online\n\u2022 last \n\u3000: \U0001F534 Offline",
         "Status: 1/2 online"},
        // A backend's password is hidden like the router's; the marker still compares the sent address.
        {"credentials in a backend address masked",
         doc({{"http://svc:pw@10.0.0.11:8000", true, 0}}, "http://svc:pw@10.0.0.11:8000"), "Ostrel (1/1)",
         head + "\n\u2022 http://svc:***@10.0.0.11:8000 [Preferred]: \U0001F7E2 Online", "Status: 1/1 online"},
        {"empty url", doc({{"a", true, 0}, {"", false, 0}}), "Ostrel (1/2)",
         head + "\n\u2022 a: \U0001F7E2 Online\n\u2022 : \U0001F534 Offline", "Status: 1/2 online"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TrayView view = compose_view(url, c.status);
        EXPECT_EQ(view.title, c.title);
        EXPECT_EQ(view.tooltip, c.tooltip);
        ASSERT_EQ(view.menu.size(), c.status.backends.size() + 2);
        EXPECT_EQ(view.menu.front(), (MenuItem{c.status_item, false}));
        EXPECT_EQ(view.menu.back(), (MenuItem{"Quit Tray", true, MenuAction::quit}));
        EXPECT_EQ(view.image, status_image(&c.status));
    }
}

TEST(ComposeView, AddressIsCopiedAsConfigured) {
    const std::string padded = " http://r \t\n";
    EXPECT_EQ(compose_view(padded, doc({})).tooltip, "Router:  http://r \t\n\nManaged LLM Endpoints:");
    EXPECT_EQ(compose_view(padded, PollOutcome{std::string("E")}).tooltip,
              "\U0001F534 Cannot get status from  http://r \t\n\nE");
}

TEST(ComposeView, FailedPollShowsTheTextUntrimmed) {
    const std::string error = "error sending request\nfor url (http://x/router/status)\n ";
    const TrayView view = compose_view(url, PollOutcome{error});
    EXPECT_EQ(view.image, StatusImage{StateMark::offline});
    EXPECT_EQ(view.title, "Ostrel (unreachable)");
    EXPECT_EQ(view.tooltip, "\U0001F534 Cannot get status from " + url + "\n" + error);
    const std::vector<MenuItem> menu{{"Status: error", false}, {"Quit Tray", true, MenuAction::quit}};
    EXPECT_EQ(view.menu, menu);
    // An empty text still gets its own line.
    EXPECT_EQ(compose_view(url, PollOutcome{std::string()}).tooltip, "\U0001F534 Cannot get status from " + url + "\n");
}

TEST(ComposeView, EachResultReplacesEverythingFromItselfAlone) {
    const PollOutcome good = doc({{"a", true, 0}, {"b", true, 2}}, "a");
    const PollOutcome bad = std::string("timed out");
    const TrayView first = compose_view(url, good);
    const TrayView failed = compose_view(url, bad);
    EXPECT_EQ(failed, compose_view(url, bad));
    EXPECT_EQ(failed.tooltip.find("\u2022"), std::string::npos);  // every backend line gone at once
    EXPECT_EQ(failed.image, StatusImage{StateMark::offline});
    EXPECT_EQ(failed.menu.at(0).text, "Status: error");
    EXPECT_EQ(compose_view(url, good), first);  // the next good poll restores all of it
}

TEST(ComposeView, LongTooltipIsHandedOverWhole) {
    std::vector<BackendStatusDto> many;
    for (int i = 0; i < 50; ++i) many.push_back({"http://backend-" + std::to_string(i) + ".lan", true, 0});
    const TrayView view = compose_view(url, doc(many));
    EXPECT_GT(view.tooltip.size(), 1000u);
    EXPECT_NE(view.tooltip.find("backend-49.lan: \U0001F7E2 Online"), std::string::npos);
}

TEST(LogStep, TableOfPreviousAndCurrentOutcomes) {
    const LogState none{};
    const LogState ok{LastOutcome::ok, std::nullopt};
    const LogState failed_e1{LastOutcome::failed, "E1"};
    const PollOutcome good = doc({});
    const PollOutcome e1 = std::string("E1");
    const PollOutcome e2 = std::string("E2");
    const LogLine ok_line{LogStream::out, "Router [" + url + "] status OK\n"};
    const auto failed_line = [](const std::string& e) {
        return LogLine{LogStream::err, "Router [" + url + "] status FAILED: " + e + "\n"};
    };

    struct Case {
        const char* name;
        LogState before;
        PollOutcome outcome;
        std::optional<LogLine> line;
        LogState after;
    };
    const Case cases[] = {
        {"none, ok", none, good, ok_line, ok},
        {"none, failed", none, e1, failed_line("E1"), failed_e1},
        {"ok, ok", ok, good, std::nullopt, ok},
        {"ok, failed", ok, e1, failed_line("E1"), failed_e1},
        {"failed, ok", failed_e1, good, ok_line, ok},
        {"failed, same text", failed_e1, e1, std::nullopt, failed_e1},
        {"failed, other text", failed_e1, e2, failed_line("E2"), LogState{LastOutcome::failed, "E2"}},
        {"texts differ in one byte", failed_e1, PollOutcome{std::string("E1 ")}, failed_line("E1 "),
         LogState{LastOutcome::failed, "E1 "}},
        {"none, empty failure text", none, PollOutcome{std::string()}, failed_line(""),
         LogState{LastOutcome::failed, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LogStep step = log_step(c.before, url, c.outcome);
        EXPECT_EQ(step.line, c.line);
        EXPECT_EQ(step.next, c.after);
    }
}

TEST(LogStep, SequenceWritesOnlyOnChanges) {
    const std::vector<PollOutcome> outcomes{std::string("refused"),
                                            std::string("refused"),
                                            std::string("timed out"),
                                            doc({{"a", true, 0}}),
                                            doc({{"a", false, 0}}),  // a backend going offline is still OK
                                            doc({}),
                                            std::string("refused")};
    std::vector<std::string> lines;
    LogState state;
    for (const PollOutcome& o : outcomes) {
        LogStep step = log_step(state, "A\nB", o);
        if (step.line) lines.push_back(step.line->text);
        state = std::move(step.next);
    }
    const std::vector<std::string> expected{"Router [A\nB] status FAILED: refused\n",
                                            "Router [A\nB] status FAILED: timed out\n", "Router [A\nB] status OK\n",
                                            "Router [A\nB] status FAILED: refused\n"};
    EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace ostrel
