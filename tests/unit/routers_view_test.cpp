#include "core/routers_view.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

RouterStatusDto doc(std::vector<BackendStatusDto> backends) {
    return RouterStatusDto{std::nullopt, std::move(backends)};
}

const PollOutcome fine = doc({{"http://a1", true, 0}, {"http://a2", true, 0}});
const PollOutcome busy = doc({{"http://b1", true, 2}, {"http://b2", false, 0}});
const PollOutcome all_offline = doc({{"http://c1", false, 0}, {"http://c2", false, 4}});
const PollOutcome failed = PollFailure("error sending request for url (http://d/router/status)");

constexpr StateMark on = StateMark::online;
constexpr StateMark amber = StateMark::busy;
constexpr StateMark off = StateMark::offline;

TEST(RoutersView, WorstStateRedBeforeAmberBeforeGreen) {
    struct Case {
        std::vector<StateMark> states;
        StateMark worst;
    };
    const Case cases[] = {
        {{on}, on},           {{on, on}, on},          {{on, amber}, amber},
        {{amber, on}, amber}, {{on, off, amber}, off}, {{off, amber}, off},
    };
    for (const Case& c : cases) EXPECT_EQ(worst_state(c.states), c.worst);
}

TEST(RoutersView, IconTitleAndStatusItemOverEveryRouter) {
    struct Case {
        const char* name;
        std::vector<const PollOutcome*> outcomes;  // null: not polled yet
        StateMark icon;
        std::string title, status_item;
    };
    const Case cases[] = {
        // One router: the forms of a single router, unchanged.
        {"one answers", {&busy}, amber, "Ostrel (1/2)", "Status: 1/2 online"},
        {"one fails", {&failed}, off, "Ostrel (unreachable)", "Status: error"},
        {"all answer", {&fine, &busy}, amber, "Ostrel (3/4)", "Status: 3/4 online"},
        {"one answers with no healthy backend", {&fine, &all_offline}, off, "Ostrel (2/4)", "Status: 2/4 online"},
        {"one of three unreachable",
         {&fine, &failed, &busy},
         off,
         "Ostrel (3/4, 1 router unreachable)",
         "Status: 3/4 online, 1 router unreachable"},
        {"two unreachable",
         {&failed, &fine, &failed},
         off,
         "Ostrel (2/2, 2 routers unreachable)",
         "Status: 2/2 online, 2 routers unreachable"},
        {"none answers", {&failed, &failed}, off, "Ostrel (unreachable)", "Status: error"},
        {"a router not yet polled counts nowhere", {&fine, nullptr}, on, "Ostrel (2/2)", "Status: 2/2 online"},
    };
    for (const Case& c : cases) {
        std::vector<RouterShown> routers;
        for (const PollOutcome* outcome : c.outcomes) routers.push_back({"http://r", "", outcome});
        EXPECT_EQ(routers_state(routers), c.icon) << c.name;
        EXPECT_EQ(routers_title(routers), c.title) << c.name;
        EXPECT_EQ(routers_status_item(routers), c.status_item) << c.name;
        const TrayView view = compose_routers_view(routers);
        EXPECT_EQ(view.image.state, c.icon) << c.name;
        EXPECT_EQ(view.title, c.title) << c.name;
        EXPECT_EQ(view.menu.front().text, c.status_item) << c.name;
        EXPECT_EQ(view.menu.back().action, MenuAction::quit) << c.name;
    }
}

TEST(RoutersView, MenuAndWindowsTooltipNameTheRouters) {
    const std::vector<RouterShown> routers{{"http://p:pw@prod", "", &fine}, {"http://s", "staging", &failed}};
    const TrayView view = compose_routers_view(routers, {.summary_tooltip = true});
    ASSERT_EQ(view.menu.size(), 4u);
    EXPECT_EQ(view.menu[1].text, "\u25CF http://p:***@prod: 2/2 online");
    EXPECT_EQ(view.menu[2].text, "\u2715 staging: unreachable");
    EXPECT_EQ(view.tooltip, "Ostrel: 2 routers \u00B7 2 of 2 online\nUnreachable: staging");
    EXPECT_EQ(router_notice({NoticeKind::down, "Backend offline", "http://b offline"}, "staging").text,
              "staging\nhttp://b offline");
}

// Three routers: one fine, one with every backend offline, one that fails.
std::vector<RouterShown> three() {
    return {{"http://fine", "production", &fine}, {"http://off", "", &all_offline}, {"http://gone", "", &failed}};
}

TEST(RoutersCard, ASectionPerRouterUnderTheSumOfAll) {
    StatusCard card;
    compose_routers_card(three(), SIZE_MAX, card);
    EXPECT_EQ(card.header, "3 routers");
    ASSERT_EQ(card.sections.size(), 3u);
    EXPECT_EQ(card.sections[0].header, "production");
    EXPECT_EQ(card.sections[1].header, "http://off");
    EXPECT_FALSE(card.sections[2].failure.empty());
    EXPECT_EQ(card_body_text(card, 0).substr(0, card_body_text(card, 0).find("\nhttp://gone")),
              "2 of 4 online \u00B7 2 offline \u00B7 1 router unreachable\n"
              "\nproduction\n2 of 2 online\n\u25CF http://a1: Online\n\u25CF http://a2: Online\n"
              "\nhttp://off\n0 of 2 online \u00B7 2 offline\n\u2715 http://c1: Offline\n\u2715 http://c2: Offline\n");
    EXPECT_EQ(card_body_text(card, 40).substr(card_body_text(card, 40).find("\nhttp://gone")),
              "\nhttp://gone\nCannot get status\n"
              "error sending request for url\n(http://d/router/status)");
}

TEST(RoutersCard, ProblemsFirstAcrossSectionsWhenNotAllFit) {
    StatusCard card;
    compose_routers_card(three(), 3, card);
    const std::vector<RowsShown> shown = card_sections_shown(card, 3);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].rows, (std::vector<std::size_t>{0}));
    EXPECT_EQ(shown[0].left_out, "1 shown, problems first; 1 more online");
    EXPECT_EQ(shown[1].rows, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(shown[1].left_out, "");
    EXPECT_TRUE(shown[2].rows.empty());
}

}  // namespace
}  // namespace ostrel
