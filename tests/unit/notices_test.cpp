// The notice rule over sequences of poll results: when a notice shows, with
// which texts, and what the minute holds back and brings later.
#include "core/notices.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

const PollOutcome green = RouterStatusDto{std::nullopt, {{"http://b1", true, 0}, {"http://b2", true, 0}, {"http://b3", false, 0}}};
const PollOutcome amber = RouterStatusDto{std::nullopt, {{"http://b1", true, 4}}};
const PollOutcome none_healthy = RouterStatusDto{std::nullopt, {{"http://b1", false, 2}, {"http://b2", false, 0}, {"http://b3", false, 0}}};
const PollOutcome empty_list = RouterStatusDto{std::nullopt, {}};
const PollOutcome bad_gateway =
    std::string("HTTP 502 Bad Gateway from http://router/router/status (<html><body>502 (upstream)</body></html>)");
const PollOutcome refused = std::string("request failed: error sending request for url (http://router/router/status)");

const Notice unreachable{NoticeKind::down, "Ostrel router unreachable", "HTTP 502 Bad Gateway from http://router/router/status"};
const Notice refused_notice{NoticeKind::down, "Ostrel router unreachable",
                            "request failed: error sending request for url (http://router/router/status)"};
const Notice all_offline{NoticeKind::down, "All backends offline", "0 of 3 online"};
const Notice back_green{NoticeKind::back, "Ostrel router back", "2 of 3 online"};
const Notice back_amber{NoticeKind::back, "Ostrel router back", "1 of 1 online"};

// One poll's result at a moment, or (asked) the watch loop asking again at
// the moment a step named, with the last poll's result.
struct Event {
    std::chrono::seconds at;  // since the first result
    const PollOutcome* outcome;
    std::optional<Notice> expected;
    bool asked = false;
};

TEST(NoticeRule, Sequences) {
    struct Case {
        const char* name;
        std::vector<Event> events;
    };
    const Case cases[] = {
        {"no notice for the first result, red or not", {{0s, &bad_gateway, {}}, {2s, &bad_gateway, {}}, {4s, &bad_gateway, {}}}},
        {"amber and green are both up", {{0s, &green, {}}, {2s, &amber, {}}, {4s, &amber, {}}, {6s, &green, {}}}},
        {"one failed poll tells nothing", {{0s, &green, {}}, {2s, &bad_gateway, {}}, {4s, &green, {}}, {6s, &green, {}}}},
        {"down once it holds for two polls, the failure without its body",
         {{0s, &green, {}}, {2s, &bad_gateway, {}}, {4s, &bad_gateway, unreachable}, {6s, &bad_gateway, {}}}},
        {"every backend offline is its own notice",
         {{0s, &amber, {}}, {2s, &none_healthy, {}}, {4s, &none_healthy, all_offline}}},
        {"an empty list is down too",
         {{0s, &green, {}}, {2s, &empty_list, {}}, {4s, &empty_list, Notice{NoticeKind::down, "All backends offline", "0 of 0 online"}}}},
        {"red to red with another text: nothing new",
         {{0s, &green, {}}, {2s, &refused, {}}, {4s, &refused, refused_notice}, {6s, &bad_gateway, {}}, {8s, &none_healthy, {}}}},
        {"back from red the moment it holds, never held back by the minute",
         {{0s, &green, {}}, {2s, &refused, {}}, {4s, &refused, refused_notice}, {6s, &green, {}}, {8s, &green, back_green}}},
        {"back after a red first result", {{0s, &none_healthy, {}}, {2s, &amber, {}}, {4s, &amber, back_amber}}},
        {"a second down within the minute waits for the minute's end, then tells the state then",
         {{0s, &green, {}},
          {2s, &bad_gateway, {}},
          {4s, &bad_gateway, unreachable},
          {6s, &green, {}},
          {8s, &green, back_green},
          {10s, &refused, {}},
          {12s, &refused, {}},  // held back until 64 s
          {14s, &refused, {}},
          {64s, &refused, refused_notice, true},
          {66s, &refused, {}}}},
        {"a held-back down that is over when the minute ends tells nothing",
         {{0s, &green, {}},
          {2s, &bad_gateway, {}},
          {4s, &bad_gateway, unreachable},
          {6s, &green, {}},
          {8s, &green, back_green},
          {10s, &bad_gateway, {}},
          {12s, &bad_gateway, {}},
          {14s, &green, {}},
          {64s, &green, {}, true}}},
        {"a poll-by-poll flapper never holds: no notice at all",
         {{0s, &green, {}}, {2s, &refused, {}}, {4s, &green, {}}, {6s, &refused, {}}, {8s, &green, {}}, {10s, &refused, {}}}},
        {"downs a minute apart are both told",
         {{0s, &green, {}}, {2s, &refused, {}}, {4s, &refused, refused_notice}, {6s, &green, {}}, {8s, &green, back_green},
          {64s, &refused, {}}, {66s, &refused, refused_notice}}},
    };
    const auto start = NoticeClock::now();
    for (const Case& c : cases) {
        NoticeState state;
        for (const Event& e : c.events) {
            const NoticeStep step = e.asked ? notice_when_asked(state, start + e.at, *e.outcome)
                                            : notice_after_poll(state, start + e.at, *e.outcome);
            EXPECT_EQ(step.notice, e.expected) << c.name << ", at " << e.at.count() << " s";
            state = step.next;
        }
    }
}

// The minute names the moment to ask again while it holds a down notice back.
TEST(NoticeRule, AsksAgainWhenTheMinuteEnds) {
    const auto t0 = NoticeClock::now();
    NoticeState state = notice_after_poll({}, t0, green).next;
    for (const auto at : {2s, 4s, 6s, 8s}) state = notice_after_poll(state, t0 + at, at < 6s ? refused : green).next;
    EXPECT_EQ(state, (NoticeState{RouterHealth::up, t0 + 4s, 0}));
    state = notice_after_poll(state, t0 + 10s, refused).next;
    const NoticeStep held = notice_after_poll(state, t0 + 12s, refused);
    EXPECT_FALSE(held.notice);
    EXPECT_EQ(held.ask_again_at, t0 + 64s);
    EXPECT_FALSE(notice_when_asked(held.next, t0 + 30s, refused).notice) << "asked too early";
    EXPECT_EQ(notice_when_asked(held.next, t0 + 64s, refused).notice, refused_notice);
}

TEST(NoticeTexts, FailureHeadlineDropsTheBodyExcerpt) {
    const struct {
        std::string_view failure;
        std::string_view headline;
    } cases[] = {
        {"HTTP 503 Service Unavailable from http://r:4000/router/status ()", "HTTP 503 Service Unavailable from http://r:4000/router/status"},
        {"HTTP 599 <unknown status code> from http://r/router/status (a (b) c)", "HTTP 599 <unknown status code> from http://r/router/status"},
        {"unexpected response from http://r/router/status: missing field `backends` at line 1 column 2 ({})",
         "unexpected response from http://r/router/status: missing field `backends` at line 1 column 2"},
        {"unexpected response from http://r/router/status: control character (\\u0000-\\u001F) found while parsing a string "
         "at line 3 column 7 (x at line 9 column 9 (y)",
         "unexpected response from http://r/router/status: control character (\\u0000-\\u001F) found while parsing a string "
         "at line 3 column 7"},
        {"request failed: error sending request for url (http://r/router/status)",
         "request failed: error sending request for url (http://r/router/status)"},
        {"failed reading body: error decoding response body", "failed reading body: error decoding response body"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_headline(c.failure), c.headline) << c.failure;
}

// A down notice says why first, under a title that fits the cause.
TEST(NoticeTexts, FailureNoticeTellsItsCause) {
    const std::string gateway = std::get<PollFailure>(bad_gateway).text;
    EXPECT_EQ(notice_for(PollFailure{gateway, http_status_cause(502)}),
              (Notice{NoticeKind::down, "Ostrel router reports a fault",
                      "The router itself reports a fault (HTTP 502 Bad Gateway).\n"
                      "HTTP 502 Bad Gateway from http://router/router/status"}));
    const std::string sending = std::get<PollFailure>(refused).text;
    EXPECT_EQ(notice_for(PollFailure{sending, FailureCause{FailureKind::certificate_self_signed}}).title,
              "Ostrel router's certificate not trusted");
    EXPECT_EQ(notice_for(PollFailure{sending, FailureCause{FailureKind::refused}}),
              (Notice{NoticeKind::down, "Ostrel router unreachable",
                      "The router's computer refused the connection: nothing is listening at that port.\n" + sending}));
}

TEST(NoticeTexts, CutAtAWordWithinTheField) {
    EXPECT_EQ(cut_at_word("short enough", 12), "short enough");
    EXPECT_EQ(cut_at_word("one two three", 12), "one two\u2026");
    EXPECT_EQ(cut_at_word("abcdefghijklmnop", 8), "abcdefg\u2026");
    // Counted in UTF-16 units, and never inside a character.
    EXPECT_EQ(cut_at_word("\U0001F534\U0001F534\U0001F534", 5), "\U0001F534\U0001F534\u2026");
    const std::string long_url = "HTTP 502 Bad Gateway from http://router/" + std::string(300, 'a') + "/router/status";
    const std::string cut = cut_at_word(long_url, notice_text_units);
    EXPECT_EQ(cut, "HTTP 502 Bad Gateway from\u2026");
}

TEST(NoticeRule, HealthIsTheIconsRed) {
    EXPECT_EQ(router_health(refused), RouterHealth::down);
    EXPECT_EQ(router_health(none_healthy), RouterHealth::down);
    EXPECT_EQ(router_health(empty_list), RouterHealth::down);
    EXPECT_EQ(router_health(amber), RouterHealth::up);
    EXPECT_EQ(router_health(green), RouterHealth::up);
}

}  // namespace
}  // namespace ostrel
