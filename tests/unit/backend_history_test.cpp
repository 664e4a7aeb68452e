#include "core/backend_history.hpp"

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// "a+ b- c*": a online, b offline, c busy.
RouterStatusDto list(const std::string& backends) {
    RouterStatusDto status;
    std::istringstream words(backends);
    for (std::string word; words >> word;) {
        const char state = word.back();
        word.pop_back();
        status.backends.push_back({word, state != '-', state == '*' ? 1u : 0u});
    }
    return status;
}

LocalTime at(int minute) { return LocalTime{2026, 3, 2, 14, minute, 0}; }

std::vector<int> since_minutes(const BackendHistory& history) {
    std::vector<int> minutes;
    for (const BackendRecord& record : history.backends) minutes.push_back(record.since.minute);
    return minutes;
}

// Polls one after another (a minute apart, from 14:00), and since when each
// backend of the last one is in its state.
TEST(BackendHistory, EachBackendDatedFromThePollThatFirstShowedItsState) {
    const struct {
        const char* what;
        std::vector<const char*> polls;
        std::vector<int> since;
    } cases[] = {
        {"first seen: dated from that poll", {"a+ b-"}, {0, 0}},
        {"unchanged keeps its time", {"a+ b-", "a+ b-", "a+ b-"}, {0, 0}},
        {"a change dates anew", {"a+ b+", "a+ b-", "a+ b-"}, {0, 1}},
        {"busy is a state of its own", {"a+", "a*", "a*"}, {1}},
        {"a new backend among known ones", {"a+ b-", "a+ c+ b-"}, {0, 1, 0}},
        {"a new order: matched by address", {"a+ b- c+", "c+ a+ b-"}, {0, 0, 0}},
        {"a new order and a change", {"a+ b- c+", "c- b- a+"}, {1, 0, 0}},
        {"one that left is forgotten", {"a+ b-", "a+", "a+ b-"}, {0, 2}},
        // The k-th entry of an address is matched to its k-th record.
        {"repeated addresses by their order", {"x+ x-", "x+ x-", "y+ x+ x-"}, {2, 0, 0}},
        {"repeated addresses, the second changed", {"x+ x-", "x+ x+"}, {0, 1}},
        {"one of a repeated address left", {"x+ x-", "x+"}, {0}},
        {"an empty list forgets every backend", {"a+", "", "a+"}, {2}},
    };
    for (const auto& c : cases) {
        BackendHistory history;
        for (std::size_t i = 0; i < c.polls.size(); ++i) history_step(history, list(c.polls[i]), at(int(i)));
        EXPECT_EQ(since_minutes(history), c.since) << c.what;
        ASSERT_EQ(history.backends.size(), list(c.polls.back()).backends.size()) << c.what;
        for (std::size_t i = 0; i < history.backends.size(); ++i) {
            EXPECT_EQ(history.backends[i].url, list(c.polls.back()).backends[i].url) << c.what;
        }
    }
}

// The latest changes: going offline and coming back, newest first, at most
// five; busy and online are both healthy, and a first sight is no change.
TEST(BackendHistory, KeepsTheLatestFiveChangesNewestFirst) {
    BackendHistory history;
    const char* polls[] = {"a+ b- c+", "a* b- c+", "a- b- c+", "a- b+ c+", "a+ b+ c-", "a- b+ c+", "a- b+ c+"};
    for (int i = 0; i < 7; ++i) history_step(history, list(polls[i]), at(i));
    const std::vector<BackendChange> expected{
        {at(5), "c", true}, {at(5), "a", false}, {at(4), "c", false}, {at(4), "a", true}, {at(3), "b", true}};
    EXPECT_EQ(history.changes, expected);
}

// A change of health must hold two polls to be told: `pending` counts those
// that have, and only those still in the list.
TEST(BackendHistory, CountsTheChangesThatHeldTwoPolls) {
    const struct {
        const char* what;
        std::vector<const char*> polls;
        std::size_t pending;
    } cases[] = {
        {"first sight is known, not a change", {"a- b+"}, 0},
        {"one poll is not enough", {"a+ b+", "a- b+"}, 0},
        {"two polls are", {"a+ b+", "a- b+", "a- b+"}, 1},
        {"a third poll counts it once", {"a+ b+", "a- b+", "a- b+", "a- b+"}, 1},
        {"a flap starts the count again", {"a+", "a-", "a+", "a-"}, 0},
        {"busy is still healthy", {"a+", "a*", "a*"}, 0},
        {"two at once", {"a+ b- c+", "a- b+ c+", "a- b+ c+"}, 2},
        {"back to what was told", {"a+", "a-", "a-", "a+"}, 0},
        {"one that left takes its change along", {"a+ b+", "a- b+", "a- b+", "b+"}, 0},
        {"reordered, the count holds", {"a+ b+", "a- b+", "b+ a-"}, 1},
    };
    for (const auto& c : cases) {
        BackendHistory history;
        for (std::size_t i = 0; i < c.polls.size(); ++i) history_step(history, list(c.polls[i]), at(int(i)));
        EXPECT_EQ(history.pending, c.pending) << c.what;
    }
}

// A poll that read the very document of the one before steps the history
// as that document would: the holds count on, nothing else moves.
TEST(BackendHistory, SteppedAgainAsWithTheSameDocument) {
    const std::vector<std::vector<const char*>> cases{
        {"a+ b+", "a- b+", "a- b+", "a- b+"},
        {"a+", "a-", "a-", "a+", "a+", "a+"},
        {"a+ b- c*", "a- b+ c*", "a- b+ c*", "a* b+ c-", "a* b+ c-", "a* b+ c-"},
        {"x+ x-", "x+ x-", "x- x+", "x- x+", "x- x+"},
    };
    for (const auto& polls : cases) {
        BackendHistory stepped, again;
        for (std::size_t i = 0; i < polls.size(); ++i) {
            history_step(stepped, list(polls[i]), at(int(i)));
            if (i > 0 && std::string_view(polls[i]) == polls[i - 1]) {
                history_step_again(again);
            } else {
                history_step(again, list(polls[i]), at(int(i)));
            }
            EXPECT_EQ(again, stepped) << polls[0] << " ... poll " << i;
        }
    }
}

}  // namespace
}  // namespace ostrel
