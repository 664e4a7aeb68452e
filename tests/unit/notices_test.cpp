// The notice rule over sequences of poll results: when a notice shows, with
// which texts, and what the quiet time holds back and brings later.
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
const PollOutcome refused = std::string("error sending request for url (http://router/router/status)");
const PollOutcome timed_out = std::string("operation timed out");

const Notice down_refused{"Ostrel router down", "error sending request for url (http://router/router/status)"};
const Notice down_timed_out{"Ostrel router down", "operation timed out"};
const Notice down_none_healthy{"Ostrel router down", "Status: 0/3 online"};
const Notice back_green{"Ostrel router back", "Status: 2/3 online"};
const Notice back_amber{"Ostrel router back", "Status: 1/1 online"};

struct Poll {
    std::chrono::seconds at;  // since the first result
    const PollOutcome* outcome;
    std::optional<Notice> expected;
};

struct Case {
    const char* name;
    std::vector<Poll> polls;
};

TEST(NoticeRule, Sequences) {
    const Case cases[] = {
        {"no notice for the first result, red or not", {{0s, &refused, {}}, {2s, &refused, {}}}},
        {"first result green", {{0s, &green, {}}, {2s, &amber, {}}, {4s, &green, {}}}},
        {"down with the failure text", {{0s, &green, {}}, {2s, &refused, down_refused}}},
        {"down with the status item for a document without a healthy backend",
         {{0s, &amber, {}}, {2s, &none_healthy, down_none_healthy}}},
        {"an empty list is down too", {{0s, &green, {}}, {2s, &empty_list, Notice{"Ostrel router down", "Status: 0/0 online"}}}},
        {"red to red with another text or a document: nothing new",
         {{0s, &green, {}}, {2s, &refused, down_refused}, {4s, &timed_out, {}}, {6s, &none_healthy, {}}}},
        {"back from red with the counts", {{0s, &refused, {}}, {2s, &green, back_green}}},
        {"back to amber", {{0s, &none_healthy, {}}, {2s, &amber, back_amber}}},
        {"down and back a minute apart",
         {{0s, &green, {}}, {5s, &refused, down_refused}, {65s, &green, back_green}, {125s, &timed_out, down_timed_out}}},
        {"flapping: one notice a minute, the state at the end of the quiet time notified then",
         {{0s, &green, {}},
          {2s, &refused, down_refused},
          {4s, &green, {}},
          {6s, &refused, {}},
          {8s, &green, {}},
          {61s, &green, {}},  // quiet until 62 s
          {62s, &green, back_green},
          {64s, &timed_out, {}},
          {122s, &timed_out, down_timed_out}}},
        {"a quiet time that ends in the state last notified gives nothing",
         {{0s, &green, {}}, {2s, &refused, down_refused}, {4s, &green, {}}, {6s, &refused, {}}, {62s, &refused, {}},
          {64s, &green, back_green}}},
    };
    const auto start = NoticeClock::now();
    for (const Case& c : cases) {
        NoticeState state;
        for (const Poll& poll : c.polls) {
            const NoticeStep step = notice_step(state, start + poll.at, *poll.outcome);
            EXPECT_EQ(step.notice, poll.expected) << c.name << ", at " << poll.at.count() << " s";
            state = step.next;
        }
    }
}

// The quiet time names the moment to ask again while it holds a change back.
TEST(NoticeRule, AsksAgainWhenTheQuietTimeEnds) {
    const auto t0 = NoticeClock::now();
    NoticeState state = notice_step({}, t0, green).next;
    state = notice_step(state, t0 + 10s, refused).next;
    EXPECT_EQ(state, (NoticeState{RouterHealth::down, t0 + 10s}));

    const NoticeStep held = notice_step(state, t0 + 12s, green);
    EXPECT_FALSE(held.notice);
    EXPECT_EQ(held.ask_again_at, t0 + 70s);
    EXPECT_EQ(held.next, state);

    EXPECT_FALSE(notice_step(state, t0 + 14s, refused).ask_again_at) << "nothing held back";
    EXPECT_FALSE(notice_step(state, t0 + 70s, green).ask_again_at);
    EXPECT_EQ(notice_step(state, t0 + 70s, green).notice, back_green);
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
