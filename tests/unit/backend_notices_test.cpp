/*
 * Replays scripted sequences of polls through the backend history, the router's notice and the
 * backends' notice, and compares the text told at each poll with an expected list. A short
 * notation is parsed into poll outcomes, and one driver feeds these in time order while the three
 * states live on from poll to poll. The history has to be stepped before the backends' notice is
 * asked for, and the router's notice decided first, as it can silence the other. Times are passed
 * in as numbers, so a minute's wait costs no real time.
 */
#include "core/backend_notices.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// "a+ b- c*": a online, b offline, c busy; "fail": a failed poll.
PollOutcome poll(const std::string& backends) {
    // Holds an error text in place of a status, so the driver leaves the history alone for this
    // poll.
    if (backends == "fail") return PollOutcome{std::string("request failed: connection refused")};
    RouterStatusDto status;
    std::istringstream words(backends);
    for (std::string word; words >> word;) {
        // The state is the last character only, so a name may itself hold '-' or a port, as in
        // "b.internal:8000-".
        const char state = word.back();
        word.pop_back();
        status.backends.push_back({"http://" + word, state != '-', state == '*' ? 1u : 0u});
    }
    return status;
}

// One scripted poll. The text is borrowed, so a string behind it must outlive the run.
struct Step {
    int second;  // since the first poll
    const char* poll;
};

// The notices of each poll as the watch loop gives them: the router's, then
// the backends'; "" for a poll that tells nothing.
std::vector<std::string> notices_of(const std::vector<Step>& steps, bool notices_on = true) {
    BackendHistory history;
    NoticeState router;
    BackendNoticeState backends;
    const NoticeClock::time_point start{};
    std::vector<std::string> told;
    for (const Step& step : steps) {
        const PollOutcome outcome = poll(step.poll);
        const auto now = start + std::chrono::seconds(step.second);
        // A failed poll does not step the history, so a hold is neither advanced nor reset: b
        // offline at 2 s, a failure at 4 s and b offline at 6 s is told at 6 s.
        if (const auto* status = std::get_if<RouterStatusDto>(&outcome)) {
            history_step(history, *status, LocalTime{2026, 3, 2, 14, step.second / 60, step.second % 60});
        }
        // Copied before the router's step overwrites it, since the coverage check below compares
        // the state on both sides of this poll.
        const NoticeState before = router;
        std::string text;
        if (notices_on) {
            NoticeStep router_step = notice_after_poll(router, now, outcome);
            // Delivered at once, as a tray that shows it does.
            router = router_step.notice ? notice_fate(router_step.next, NoticeFate::delivered) : router_step.next;
            if (router_step.notice) text += "router: " + router_step.notice->title + "|";
        }
        // Quiet still runs the backends' step, so their state follows polls whose notice the
        // router's replaces or which come with notices off.
        const bool quiet = !notices_on || router_notice_covers(before, router, outcome);
        if (auto notice = backend_notice_after_poll(history, backends, now, outcome, quiet)) {
            text += notice->title + ": " + notice->text;
        }
        // Pushed even when empty, which keeps told[i] the answer to steps[i].
        told.push_back(text);
    }
    return told;
}

// The minute runs from the last notice: b told offline at 4 s and back for two polls at 8 s stays
// untold at 62 s (58 s later) and is told at 66 s. For the router's down notice it runs from the
// previous down notice: told at 4 s, it comes again at 66 s, although the back notice of 8 s is
// only 58 s old.
TEST(BackendNotices, ToldOnceAChangeHoldsTwoPollsAtMostOnceAMinute) {
    const struct {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> told;
        bool notices_on = true;
    } cases[] = {
        {"one goes offline: told at its second poll",
         {{0, "a+ b+ c+"}, {2, "a+ b- c+"}, {4, "a+ b- c+"}, {6, "a+ b- c+"}},
         {"", "", "Backend offline: http://b offline\n2 of 3 online \u00B7 1 offline", ""}},
        {"offline for one poll only: nothing",
         {{0, "a+ b+"}, {2, "a+ b-"}, {4, "a+ b+"}, {6, "a+ b+"}},
         {"", "", "", ""}},
        {"busy is no change of health", {{0, "a+ b+"}, {2, "a+ b*"}, {4, "a+ b*"}}, {"", "", ""}},
        {"several in one poll: one notice naming each",
         {{0, "a+ b+ c+ d+"}, {2, "a- b- c+ d-"}, {4, "a- b- c+ d-"}},
         {"", "",
          "Backends offline: 3 backends offline: http://a, http://b, http://d\n1 of 4 online \u00B7 3 offline"}},
        {"offline and back in one poll",
         {{0, "a+ b- c+"}, {2, "a- b+ c+"}, {4, "a- b+ c+"}},
         {"", "", "Backends offline and back: http://a offline\nhttp://b back\n2 of 3 online \u00B7 1 offline"}},
        // Back within the minute: held back, told at the first poll after it.
        {"back within the minute of the last notice",
         {{0, "a+ b+"}, {2, "a+ b-"}, {4, "a+ b-"}, {6, "a+ b+"}, {8, "a+ b+"}, {62, "a+ b+"}, {66, "a+ b+"}},
         {"", "", "Backend offline: http://b offline\n1 of 2 online \u00B7 1 offline", "", "", "",
          "Backend back: http://b back\n2 of 2 online"}},
        {"a change held back that is undone by then is not told",
         {{0, "a+ b+ c+"},
          {2, "a+ b- c+"},
          {4, "a+ b- c+"},
          {6, "a+ b- c-"},
          {8, "a+ b- c-"},
          {10, "a+ b- c+"},
          {70, "a+ b- c+"}},
         {"", "", "Backend offline: http://b offline\n2 of 3 online \u00B7 1 offline", "", "", "", ""}},
        {"a failed poll between keeps the count",
         {{0, "a+ b+"}, {2, "a+ b-"}, {4, "fail"}, {6, "a+ b-"}},
         {"", "", "", "Backend offline: http://b offline\n1 of 2 online \u00B7 1 offline"}},
        // The last healthy one goes: only the router's notice, then or later.
        {"the last healthy one goes, and comes back",
         {{0, "a+ b-"}, {2, "a- b-"}, {4, "a- b-"}, {6, "a+ b-"}, {8, "a+ b-"}, {10, "a+ b-"}, {80, "a+ b-"}},
         {"", "", "router: All backends offline|", "", "router: Ostrel router back|", "", ""}},
        // The router's own down notice held back by its minute: still none of the backends'.
        {"the last healthy one goes while the router's minute holds its notice back",
         {{0, "a+ b-"},
          {2, "a- b-"},
          {4, "a- b-"},
          {6, "a+ b-"},
          {8, "a+ b-"},
          {10, "a- b-"},
          {12, "a- b-"},
          {66, "a- b-"}},
         {"", "", "router: All backends offline|", "", "router: Ostrel router back|", "", "",
          "router: All backends offline|"}},
        {"a first result is taken as known", {{0, "a- b+"}, {2, "a- b+"}, {4, "a- b+"}}, {"", "", ""}},
        {"notices off", {{0, "a+ b+"}, {2, "a+ b-"}, {4, "a+ b-"}, {6, "a+ b-"}}, {"", "", "", ""}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(notices_of(c.steps, c.notices_on), c.told) << c.what;
}

// A long list is cut at a blank with "…", the counts kept whole.
TEST(BackendNotices, ALongListIsCutAndTheCountsKept) {
    // One backend stays online throughout; with all of them offline the router's notice would take
    // the place of the list under test.
    std::string all_up = "keep+", all_down = "keep+";
    for (int i = 0; i < 40; ++i) {
        all_up += " backend-with-a-long-name-" + std::to_string(i) + ".cluster.internal:8000+";
        all_down += " backend-with-a-long-name-" + std::to_string(i) + ".cluster.internal:8000-";
    }
    // The third poll is the second to show the 40 offline, so the notice is in told[2].
    const std::vector<std::string> told =
        notices_of({{0, all_up.c_str()}, {2, all_down.c_str()}, {4, all_down.c_str()}});
    const std::string& text = told[2];
    ASSERT_TRUE(text.starts_with("Backends offline: 40 backends offline: http://backend-with-a-long-name-0.")) << text;
    EXPECT_TRUE(text.ends_with("\u2026\n1 of 41 online \u00B7 40 offline")) << text;
    // Drops the title and separator that the driver put in front, leaving the notice's own text to
    // measure.
    const std::string body = text.substr(std::string("Backends offline: ").size());
    EXPECT_LE(body.size() - 4, notice_text_units);  // "…" and "·" take 3 and 2 bytes for 1 unit each
}

}  // namespace
}  // namespace ostrel
