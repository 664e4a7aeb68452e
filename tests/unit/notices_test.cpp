// The notice rule over sequences of poll results: when a notice shows, with
// which texts, and what the minute holds back and brings later.
#include "core/notices.hpp"

#include "core/text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

const PollOutcome green =
    RouterStatusDto{std::nullopt, {{"http://b1", true, 0}, {"http://b2", true, 0}, {"http://b3", false, 0}}};
const PollOutcome amber = RouterStatusDto{std::nullopt, {{"http://b1", true, 4}}};
const PollOutcome none_healthy =
    RouterStatusDto{std::nullopt, {{"http://b1", false, 2}, {"http://b2", false, 0}, {"http://b3", false, 0}}};
const PollOutcome empty_list = RouterStatusDto{std::nullopt, {}};
const PollOutcome bad_gateway =
    std::string("HTTP 502 Bad Gateway from http://router/router/status (<html><body>502 (upstream)</body></html>)");
const PollOutcome refused = std::string("request failed: error sending request for url (http://router/router/status)");

const Notice unreachable{NoticeKind::down, "Ostrel router unreachable",
                         "HTTP 502 Bad Gateway from http://router/router/status"};
const Notice refused_notice{NoticeKind::down, "Ostrel router unreachable",
                            "request failed: error sending request for url (http://router/router/status)"};
const Notice all_offline{NoticeKind::down, "All backends offline", "0 of 3 online"};
const Notice back_green{NoticeKind::back, "Ostrel router back", "2 of 3 online"};
const Notice back_amber{NoticeKind::back, "Ostrel router back", "1 of 1 online"};

// One poll's result at a moment, or the watch loop asking again with the
// last poll's result: at the moment a step named, or once the tray can
// deliver again after it dropped a notice.
enum class Ask { poll, asked, deliverable_again };
constexpr NoticeFate dropped = NoticeFate::dropped;

struct Event {
    std::chrono::seconds at;  // since the first result
    const PollOutcome* outcome;
    std::optional<Notice> expected;
    Ask ask = Ask::poll;
    NoticeFate fate = NoticeFate::delivered;  // what the tray made of the notice, if one came
};

NoticeStep step_at(const NoticeState& state, NoticeClock::time_point now, const Event& e) {
    if (e.ask == Ask::poll) return notice_after_poll(state, now, *e.outcome);
    return notice_when_asked(e.ask == Ask::asked ? state : notice_deliverable_again(state), now, *e.outcome);
}

TEST(NoticeRule, Sequences) {
    struct Case {
        const char* name;
        std::vector<Event> events;
    };
    const Case cases[] = {
        {"no notice for the first result, red or not",
         {{0s, &bad_gateway, {}}, {2s, &bad_gateway, {}}, {4s, &bad_gateway, {}}}},
        {"amber and green are both up", {{0s, &green, {}}, {2s, &amber, {}}, {4s, &amber, {}}, {6s, &green, {}}}},
        {"one failed poll tells nothing",
         {{0s, &green, {}}, {2s, &bad_gateway, {}}, {4s, &green, {}}, {6s, &green, {}}}},
        {"down once it holds for two polls, the failure without its body",
         {{0s, &green, {}}, {2s, &bad_gateway, {}}, {4s, &bad_gateway, unreachable}, {6s, &bad_gateway, {}}}},
        {"every backend offline is its own notice",
         {{0s, &amber, {}}, {2s, &none_healthy, {}}, {4s, &none_healthy, all_offline}}},
        {"an empty list is down too",
         {{0s, &green, {}},
          {2s, &empty_list, {}},
          {4s, &empty_list, Notice{NoticeKind::down, "All backends offline", "0 of 0 online"}}}},
        {"red to red with another text: nothing new",
         {{0s, &green, {}},
          {2s, &refused, {}},
          {4s, &refused, refused_notice},
          {6s, &bad_gateway, {}},
          {8s, &none_healthy, {}}}},
        {"back from red the moment it holds, never held back by the minute",
         {{0s, &green, {}},
          {2s, &refused, {}},
          {4s, &refused, refused_notice},
          {6s, &green, {}},
          {8s, &green, back_green}}},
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
          {64s, &refused, refused_notice, Ask::asked},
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
          {64s, &green, {}, Ask::asked}}},
        {"a poll-by-poll flapper never holds: no notice at all",
         {{0s, &green, {}},
          {2s, &refused, {}},
          {4s, &green, {}},
          {6s, &refused, {}},
          {8s, &green, {}},
          {10s, &refused, {}}}},
        {"downs a minute apart are both told",
         {{0s, &green, {}},
          {2s, &refused, {}},
          {4s, &refused, refused_notice},
          {6s, &green, {}},
          {8s, &green, back_green},
          {64s, &refused, {}},
          {66s, &refused, refused_notice}}},
        {"a dropped down starts no minute: the next down comes as soon as it holds",
         {{0s, &green, {}},
          {2s, &refused, {}},
          {4s, &refused, refused_notice, Ask::poll, dropped},
          {6s, &green, {}},
          {8s, &green, {}},  // never told down: nothing to call back
          {20s, &green, {}, Ask::deliverable_again},
          {50s, &refused, {}},
          {52s, &refused, refused_notice}}},
        {"nothing offered while the tray cannot deliver; the state then once it can",
         {{0s, &green, {}},
          {2s, &refused, {}},
          {4s, &refused, refused_notice, Ask::poll, dropped},
          {6s, &refused, {}},
          {8s, &bad_gateway, {}},
          {9s, &bad_gateway, unreachable, Ask::deliverable_again},
          {10s, &bad_gateway, {}}}},
        {"a dropped notice whose change is over by then is not told at all",
         {{0s, &green, {}},
          {2s, &refused, {}},
          {4s, &refused, refused_notice, Ask::poll, dropped},
          {6s, &green, {}},
          {7s, &green, {}, Ask::deliverable_again},
          {8s, &green, {}}}},
        {"a dropped back is told once the tray can deliver again",
         {{0s, &green, {}},
          {2s, &refused, {}},
          {4s, &refused, refused_notice},
          {6s, &green, {}},
          {8s, &green, back_green, Ask::poll, dropped},
          {10s, &green, {}},
          {11s, &green, back_green, Ask::deliverable_again},
          {12s, &green, {}}}},
    };
    const auto start = NoticeClock::now();
    for (const Case& c : cases) {
        NoticeState state;
        for (const Event& e : c.events) {
            const NoticeStep step = step_at(state, start + e.at, e);
            EXPECT_EQ(step.notice, e.expected) << c.name << ", at " << e.at.count() << " s";
            state = step.notice ? notice_fate(step.next, e.fate) : step.next;
        }
    }
}

// The minute names the moment to ask again while it holds a down notice back.
TEST(NoticeRule, AsksAgainWhenTheMinuteEnds) {
    const auto t0 = NoticeClock::now();
    NoticeState state = notice_after_poll({}, t0, green).next;
    for (const auto at : {2s, 4s, 6s, 8s}) {
        state = notice_fate(notice_after_poll(state, t0 + at, at < 6s ? refused : green).next, NoticeFate::delivered);
    }
    EXPECT_EQ(state, (NoticeState{.notified = RouterHealth::up, .last_down_at = t0 + 4s}));
    state = notice_after_poll(state, t0 + 10s, refused).next;
    const NoticeStep held = notice_after_poll(state, t0 + 12s, refused);
    EXPECT_FALSE(held.notice);
    EXPECT_EQ(held.ask_again_at, t0 + 64s);
    EXPECT_FALSE(notice_when_asked(held.next, t0 + 30s, refused).notice) << "asked too early";
    EXPECT_EQ(notice_when_asked(held.next, t0 + 64s, refused).notice, refused_notice);
}

// A notice whose call is under way holds back the next; its fate decides
// what counts as told, and the polls meanwhile keep counting.
TEST(NoticeRule, ANoticeOnItsWayCountsOnceItsFateIsKnown) {
    const auto t0 = NoticeClock::now();
    NoticeState state = notice_after_poll({}, t0, green).next;
    state = notice_after_poll(state, t0 + 2s, refused).next;
    const NoticeStep down = notice_after_poll(state, t0 + 4s, refused);
    ASSERT_EQ(down.notice, refused_notice);
    state = notice_fate(down.next, NoticeFate::pending);
    EXPECT_EQ(state, down.next) << "no word yet";
    for (const auto at : {6s, 8s}) {
        const NoticeStep step = notice_after_poll(state, t0 + at, green);
        EXPECT_FALSE(step.notice) << "another while one is on its way, at " << at.count() << " s";
        state = step.next;
    }
    EXPECT_FALSE(notice_when_asked(state, t0 + 9s, green).notice);

    const NoticeState delivered = notice_fate(state, NoticeFate::delivered);
    EXPECT_EQ(delivered, (NoticeState{.notified = RouterHealth::down, .last_down_at = t0 + 4s, .held_polls = 2}))
        << "the minute from when it was handed over";
    EXPECT_EQ(notice_after_poll(delivered, t0 + 10s, green).notice, back_green) << "the polls meanwhile count";

    // Dropped after the router came back: the change it told is over.
    const NoticeState dropped_state = notice_fate(state, NoticeFate::dropped);
    EXPECT_EQ(dropped_state, (NoticeState{.notified = RouterHealth::up, .undeliverable = true}));
    EXPECT_FALSE(notice_when_asked(notice_deliverable_again(dropped_state), t0 + 10s, green).notice);
}

// Which notice a new one replaces, by what the notification service said.
TEST(NoticeOnShow, ReplacesOnlyTheNoticeOnShow) {
    struct Said {
        char what;  // 'a': Notify answered the id; 'c': NotificationClosed named it
        std::uint32_t id;
    };
    const struct {
        const char* name;
        std::vector<Said> said;
        std::uint32_t replaces;
    } cases[] = {
        {"the first is new", {}, 0},
        {"one on show is replaced", {{'a', 7}}, 7},
        {"a replacement keeps its id", {{'a', 7}, {'a', 7}}, 7},
        {"closed or timed out: the next is new", {{'a', 7}, {'c', 7}}, 0},
        {"another program's notice closing changes nothing", {{'a', 7}, {'c', 3}}, 7},
        {"new after a close, then replaced again", {{'a', 7}, {'c', 7}, {'a', 8}}, 8},
        {"closed while its replacement was under way: nothing of ours known on show",
         {{'a', 7}, {'c', 7}, {'a', 7}}, 0},
        {"an answer of 0 is none", {{'a', 0}}, 0},
    };
    for (const auto& c : cases) {
        NoticeOnShow on_show;
        for (const Said& s : c.said) {
            on_show = s.what == 'a' ? notice_answered(on_show, s.id) : notice_closed(on_show, s.id);
        }
        EXPECT_EQ(notice_replaces_id(on_show), c.replaces) << c.name;
    }
}

TEST(NoticeTexts, FailureHeadlineDropsTheBodyExcerpt) {
    const struct {
        std::string_view failure;
        std::string_view headline;
    } cases[] = {
        {"HTTP 503 Service Unavailable from http://r:4000/router/status ()",
         "HTTP 503 Service Unavailable from http://r:4000/router/status"},
        {"HTTP 599 <unknown status code> from http://r/router/status (a (b) c)",
         "HTTP 599 <unknown status code> from http://r/router/status"},
        {"unexpected response from http://r/router/status: missing field `backends` at line 1 column 2 ({})",
         "unexpected response from http://r/router/status: missing field `backends` at line 1 column 2"},
        {"unexpected response from http://r/router/status: control character (\\u0000-\\u001F) found while parsing a "
         "string "
         "at line 3 column 7 (x at line 9 column 9 (y)",
         "unexpected response from http://r/router/status: control character (\\u0000-\\u001F) found while parsing a "
         "string "
         "at line 3 column 7"},
        {"request failed: error sending request for url (http://r/router/status)",
         "request failed: error sending request for url (http://r/router/status)"},
        {"failed reading body: error decoding response body", "failed reading body: error decoding response body"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_headline(c.failure), c.headline) << c.failure;
}

// A down notice says why, what the user can do about it and the failure's
// first part, under a title that fits the cause; a part that would not fit
// the shell's field whole is left out.
TEST(NoticeTexts, FailureNoticeTellsItsCauseAndWhatToDo) {
    const std::string gateway = std::get<PollFailure>(bad_gateway).text;
    const std::string sending = std::get<PollFailure>(refused).text;
    const std::string tls_sending = "request failed: error sending request for url (https://router.lan/router/status)";
    const std::string forbidden = "HTTP 401 Unauthorized from http://router/router/status (who are you?)";
    const std::string missing = "HTTP 404 Not Found from http://router/router/status (Not found)";
    const struct {
        const char* name;
        PollFailure failure;
        std::string_view router_url;
        Notice expected;
    } cases[] = {
        {"a fault of the router's own",
         {gateway, http_status_cause(502)},
         "http://router",
         {NoticeKind::down, "Ostrel router reports a fault",
          "The router itself reports a fault (HTTP 502 Bad Gateway).\n"
          "The router is reachable but not well: look at the router's own log.\n"
          "HTTP 502 Bad Gateway from http://router/router/status"}},
        {"401: the address can carry a user name and password",
         {forbidden, http_status_cause(401)},
         "http://router",
         {NoticeKind::down, "Ostrel router refused access",
          "The router wants a user name and password (HTTP 401 Unauthorized).\n"
          "The address can carry them: http://user:***@router\n"
          "HTTP 401 Unauthorized from http://router/router/status"}},
        {"403 with credentials in the address: the password never shows",
         {"HTTP 403 Forbidden from http://admin:***@router/router/status ()", http_status_cause(403)},
         "http://admin:s3cret@router",
         {NoticeKind::down, "Ostrel router refused access",
          "The router refused the user name or password in the address (HTTP 403 Forbidden).\n"
          "Check the user name and the password in the configured address.\n"
          "HTTP 403 Forbidden from http://admin:***@router/router/status"}},
        {"404: the base address",
         {missing, http_status_cause(404)},
         "http://router",
         {NoticeKind::down, "No Ostrel status at this address",
          "The router has no status at this address (HTTP 404 Not Found).\n"
          "The address must be the router's base address, such as http://192.168.1.50:4000: the program adds "
          "\"/router/status\" itself.\n"
          "HTTP 404 Not Found from http://router/router/status"}},
        {"an untrusted certificate: how to trust it, the failure's text left out for room",
         {tls_sending,
          FailureCause{FailureKind::certificate_unknown_authority, 0, DocumentPart::none, TrustStore::openssl}},
         "https://router.lan",
         {NoticeKind::down, "Ostrel router's certificate not trusted",
          "The router's certificate comes from an authority this computer does not trust.\n"
          "To trust your own or a private authority, copy its certificate (.crt) to "
          "/usr/local/share/ca-certificates/, run \"sudo update-ca-certificates\", then restart ostrel-tray."}},
        {"refused",
         {sending, FailureCause{FailureKind::refused}},
         "http://router",
         {NoticeKind::down, "Ostrel router unreachable",
          "The router's computer refused the connection: nothing is listening at that port.\n"
          "Check that the router is running and that the port in the address is its port.\n" +
              sending}},
        {"nothing known beyond the text", {sending}, "http://router", refused_notice},
    };
    for (const auto& c : cases) EXPECT_EQ(notice_for(c.failure, c.router_url), c.expected) << c.name;
}

// Every cause's sentence and hint reach the notice whole, in both trust
// stores' words, for an address of a usual length; all within the field.
TEST(NoticeTexts, EveryCausesSentenceAndHintFitTheField) {
    const std::string url = "https://router.example.lan:4000";
    const std::string text = "request failed: error sending request for url (" + url + "/router/status)";
    for (int k = 0; k <= static_cast<int>(FailureKind::not_status_document); ++k) {
        for (const long status : {401L, 403L, 404L, 407L, 418L, 503L}) {
            for (const TrustStore store : {TrustStore::openssl, TrustStore::windows}) {
                const FailureCause cause{static_cast<FailureKind>(k), status, DocumentPart::active_requests, store};
                const FailureExplanation why = explain_failure(cause, url);
                const Notice notice = notice_for(PollFailure{text, cause}, url);
                SCOPED_TRACE(notice.text);
                EXPECT_LE(utf16_from_utf8(notice.text).size(), notice_text_units);
                const std::string said = why.hint.empty() ? why.sentence : why.sentence + "\n" + why.hint;
                EXPECT_TRUE(notice.text.starts_with(said)) << k << " " << status;
            }
        }
    }
}

TEST(NoticeTexts, EndedNoticeTellsTheLineWithoutItsLineEnd) {
    const std::string refusal =
        "Error: Configuration file not found at /h/config.toml.\nPlease run the application interactively at "
        "least once without '--daemon' to complete setup.\n";
    const Notice notice = ended_notice(refusal);
    EXPECT_EQ(notice.title, ended_title);
    EXPECT_EQ(notice.text, refusal.substr(0, refusal.size() - 1));
    // A long line is cut at a word, within the shell's field.
    std::string long_line = "Failed to parse config TOML:";
    for (int i = 0; i < 60; ++i) long_line += " word";
    const Notice cut = ended_notice(long_line + "\n");
    EXPECT_EQ(cut.text, cut_at_word(long_line, notice_text_units));
    EXPECT_TRUE(cut.text.starts_with("Failed to parse config TOML: word")) << cut.text;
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
