#include "core/status_card.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

const std::string url = "http://admin:s3cret@router.lan:8080";
const std::string header = "Router: http://admin:***@router.lan:8080";

RouterStatusDto doc(std::vector<BackendStatusDto> backends, std::optional<std::string> preferred = std::nullopt) {
    return RouterStatusDto{std::move(preferred), std::move(backends)};
}

constexpr CardMark on = CardMark::online;
constexpr CardMark busy = CardMark::busy;
constexpr CardMark off = CardMark::offline;

TEST(ComposeCard, DocumentsGiveOneRowPerBackendInOrder) {
    struct Case {
        const char* name;
        RouterStatusDto status;
        std::string summary;
        std::vector<CardRow> rows;
    };
    const Case cases[] = {
        {"no backends", doc({}), "The router lists no backends", {}},
        {"one backend: no plural",
         doc({{"http://a", false, 0}}),
         "0 of 1 backend online",
         {{off, "http://a", false, "Offline"}}},
        {"online, busy, offline; preferred marked",
         doc({{"http://u1", true, 0}, {"http://u2", true, 3}, {"http://u3", false, 5}}, "http://u1"),
         "2 of 3 backends online",
         {{on, "http://u1", true, "Online"},
          {busy, "http://u2", false, "Busy (3 active)"},
          {off, "http://u3", false, "Offline"}}},
        // The marker compares the addresses as the router sent them, before masking.
        {"credentials masked, preferred still found",
         doc({{"http://svc:pw@10.0.0.11:8000", true, 1}, {"http://svc@10.0.0.12", true, 0}},
             "http://svc:pw@10.0.0.11:8000"),
         "2 of 2 backends online",
         {{busy, "http://svc:***@10.0.0.11:8000", true, "Busy (1 active)"},
          {on, "http://svc@10.0.0.12", false, "Online"}}},
        {"masked form does not match the preferred one",
         doc({{"http://svc:pw@h", true, 0}}, "http://svc:***@h"),
         "1 of 1 backend online",
         {{on, "http://svc:***@h", false, "Online"}}},
        {"every equal address marked, byte for byte",
         doc({{"a", true, 0}, {"a/", true, 0}, {"a", false, 0}}, "a"),
         "2 of 3 backends online",
         {{on, "a", true, "Online"}, {on, "a/", false, "Online"}, {off, "a", true, "Offline"}}},
        // A row is one line: line feeds, tabs and other controls show as pictures; & stays &.
        {"controls in an address",
         doc({{"x\ny\tz\x1b&", true, std::numeric_limits<std::uint64_t>::max()}}),
         "1 of 1 backend online",
         {{busy, "x\u240Ay\u2409z\u241B&", false, "Busy (18446744073709551615 active)"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StatusCard card = compose_card(url, c.status);
        EXPECT_EQ(card.header, header);
        EXPECT_EQ(card.summary, c.summary);
        EXPECT_EQ(card.rows, c.rows);
        EXPECT_EQ(card.failure, "");
        EXPECT_EQ(card.footer, "");
    }
}

TEST(ComposeCard, FortyBackendsAllKept) {
    std::vector<BackendStatusDto> many;
    for (int i = 0; i < 40; ++i)
        many.push_back({"http://10.0.0." + std::to_string(i) + ":8000", i % 4 != 0, std::uint64_t(i % 3)});
    const StatusCard card = compose_card(url, doc(many, "http://10.0.0.39:8000"));
    EXPECT_EQ(card.summary, "30 of 40 backends online");
    ASSERT_EQ(card.rows.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(card.rows[i].address, many[i].url);
        EXPECT_EQ(card.rows[i].preferred, i == 39);
    }
    EXPECT_EQ(card.rows[0].mark, off);
    EXPECT_EQ(card.rows[1].mark, busy);
    EXPECT_EQ(card.rows[3].mark, on);
}

// Addresses are looked at eight bytes at a time: a byte that is not printable
// ASCII is found wherever it stands.
TEST(ComposeCard, FindsAControlAnywhereInALongAddress) {
    const std::string plain = "http://gpu-node-00001.cluster:1/v1";
    EXPECT_EQ(compose_card(url, doc({{plain, true, 0}})).rows[0].address, plain);
    for (const std::string_view odd : {"\x01", "\x1f", "\x7f", "\xc2\x85", "\xff", "\xe9"}) {
        for (std::size_t at = 0; at <= plain.size(); ++at) {
            std::string address = plain;
            address.insert(at, odd);
            EXPECT_NE(compose_card(url, doc({{address, true, 0}})).rows[0].address, address) << at;
        }
    }
}

// A facility that shows only some rows gets those, with the count of all;
// whether the card says something new is told from every row all the same.
TEST(ComposeCard, KeepsTheRowsAskedForAndTellsChangesInTheOthers) {
    std::vector<BackendStatusDto> many;
    for (int i = 0; i < 30; ++i) many.push_back({"http://10.0.0." + std::to_string(i), true, 0});
    StatusCard card;
    compose_card(url, doc(many), 10, card);
    EXPECT_EQ(card.row_count, 30u);
    const StatusCard whole = compose_card(url, doc(many));
    EXPECT_EQ(card.rows, std::vector<CardRow>(whole.rows.begin(), whole.rows.begin() + 10));

    const auto said = [](const PollOutcome& outcome) {
        std::string text;
        card_said(url, outcome, text);
        return text;
    };
    many[29].url = "http://a:b@h";
    auto changed = many;
    changed[29].active_requests = 1;
    auto renamed = many;
    renamed[29].url = "http://a:b@h/";
    auto masked_alike = many;  // the same card: the password is masked either way
    masked_alike[29].url = "http://a:c@h";
    EXPECT_EQ(said(doc(many)), said(doc(many)));
    EXPECT_EQ(said(doc(many)), said(doc(masked_alike)));
    EXPECT_NE(said(doc(many)), said(doc(changed)));
    EXPECT_NE(said(doc(many)), said(doc(renamed)));
    EXPECT_NE(said(doc(many)), said(doc(many, "http://a:b@h")));
    EXPECT_NE(said(doc(many)), said(PollOutcome{std::string("E")}));
    EXPECT_NE(said(PollOutcome{std::string("E")}), said(PollOutcome{std::string("F")}));
    // One text, two causes: a refusal and a time-out read alike in the log.
    EXPECT_NE(said(PollFailure{"E", FailureCause{FailureKind::refused}}),
              said(PollFailure{"E", FailureCause{FailureKind::timeout_head}}));
    EXPECT_NE(said(PollFailure{"E", http_status_cause(401)}), said(PollFailure{"E", http_status_cause(403)}));

    CardClock clock;
    const LocalTime t1{2024, 5, 1, 13, 58, 10}, t2{2024, 5, 1, 14, 2, 31};
    compose_card(url, doc(many), 10, card);
    card_step(clock, card, said(doc(many)), t1);
    compose_card(url, doc(many), 10, card);
    card_step(clock, card, said(doc(many)), t2);
    EXPECT_EQ(clock.last->footer, "Updated 14:02:31 \u00B7 changed 13:58:10");
    compose_card(url, doc(changed), 10, card);
    card_step(clock, card, said(doc(changed)), t2);
    EXPECT_EQ(clock.last->footer, "Updated 14:02:31 \u00B7 changed 14:02:31");
}

TEST(ComposeCard, EveryFailureKindKeepsItsWholeText) {
    const std::string long_excerpt(100, 'x');
    const std::string texts[] = {
        "request failed: builder error",
        "request failed: error sending request for url (http://router.lan:8080/router/status)",
        "failed reading body: error decoding response body",
        "unexpected response from http://router.lan:8080/router/status: expected value at line 1 column 1 "
        "(<html>\n<body>)",
        "HTTP 404 Not Found from http://router.lan:8080/router/status (Not found)",
        "HTTP 500 Internal Server Error from http://router.lan:8080/router/status (" + long_excerpt + ")",
        "",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const StatusCard card = compose_card(url, PollOutcome{text});
        EXPECT_EQ(card.header, header);
        EXPECT_EQ(card.summary, "Cannot get status");
        EXPECT_TRUE(card.rows.empty());
        EXPECT_EQ(card.failure, text);
    }
    // Line feeds and tabs of a body excerpt stay; other controls show as pictures.
    EXPECT_EQ(compose_card(url, PollOutcome{std::string("a\r\n\tb\x07\xc2\x85\x7f")}).failure,
              "a\u240D\n\tb\u2407\uFFFD\u2421");
    EXPECT_EQ(compose_card(url, PollOutcome{std::string("caf\xc3\xa9 \xff")}).failure, "caf\u00e9 \uFFFD");
}

TEST(ComposeCard, LongFailureTextIsWrappedNeverCut) {
    std::string text =
        "unexpected response from http://router.lan:8080/router/status: expected value at line 1 column 1 (";
    text += "http://a-very-long-host-name-without-any-blank.example.internal/and/a/path/that/goes/on/and/on/and/on";
    text += ")";
    const StatusCard card = compose_card(url, PollOutcome{text});
    const std::vector<std::string> lines = wrap_text(card.failure, 40);
    std::string joined;
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 40u) << line;
        joined += line;
    }
    // Only the blanks at the breaks are gone.
    std::string without_blanks;
    for (char c : text)
        if (c != ' ') without_blanks += c;
    std::string joined_without_blanks;
    for (char c : joined)
        if (c != ' ') joined_without_blanks += c;
    EXPECT_EQ(joined_without_blanks, without_blanks);
    EXPECT_EQ(lines.front(), "unexpected response from");
}

TEST(CardRowText, MarkAddressMarkerState) {
    const struct {
        CardRow row;
        std::string text;
    } cases[] = {
        {{on, "http://u1", true, "Online"}, "\U0001F7E2 http://u1 [Preferred]: Online"},
        {{busy, "http://u2", false, "Busy (3 active)"}, "\U0001F7E1 http://u2: Busy (3 active)"},
        {{off, "", false, "Offline"}, "\U0001F534 : Offline"},
    };
    for (const auto& c : cases) EXPECT_EQ(card_row_text(c.row), c.text);
}

TEST(CardStep, FooterTellsTheLastPollAndTheLastChange) {
    const LocalTime t1{2026, 12, 24, 13, 58, 10};
    const LocalTime t2{2026, 12, 24, 14, 2, 31};
    const LocalTime t3{2026, 12, 24, 14, 2, 33};
    const StatusCard a = compose_card(url, doc({{"http://u1", true, 0}}));
    const StatusCard b = compose_card(url, doc({{"http://u1", true, 1}}));  // only the count differs
    const auto footer = [](const CardClock& c) { return c.last->footer; };

    const CardClock first = card_step(CardClock{}, a, t1);
    EXPECT_EQ(footer(first), "Updated 13:58:10 \u00B7 changed 13:58:10");
    const CardClock same = card_step(first, a, t2);
    EXPECT_EQ(footer(same), "Updated 14:02:31 \u00B7 changed 13:58:10");
    EXPECT_EQ(same.last->rows, a.rows);
    // A stamped card handed back in compares by what it says, not by its old footer.
    EXPECT_EQ(footer(card_step(same, *same.last, t3)), "Updated 14:02:33 \u00B7 changed 13:58:10");
    const CardClock changed = card_step(same, b, t3);
    EXPECT_EQ(footer(changed), "Updated 14:02:33 \u00B7 changed 14:02:33");
    const CardClock failed = card_step(changed, compose_card(url, PollOutcome{std::string("E")}), t3);
    EXPECT_EQ(footer(failed), "Updated 14:02:33 \u00B7 changed 14:02:33");
    EXPECT_EQ(card_footer(LocalTime{2026, 1, 1, 0, 0, 0}, LocalTime{2026, 1, 1, 23, 59, 59}),
              "Updated 00:00:00 \u00B7 changed 23:59:59");
}

TEST(CardRestamp, OnlyTheCardOnShowForWhatItWasSteppedWith) {
    const LocalTime t1{2026, 12, 24, 13, 58, 10}, t2{2026, 12, 24, 14, 2, 31};
    const PollOutcome up = doc({{"http://u1", true, 0}});
    std::string said;
    card_said(url, up, said);
    CardClock clock;
    EXPECT_FALSE(card_restamp(clock, said, SIZE_MAX, t1));  // no card on show
    EXPECT_FALSE(clock.last);

    StatusCard card = compose_card(url, up);
    card_step(clock, card, said, t1);
    ASSERT_TRUE(card_restamp(clock, said, SIZE_MAX, t2));
    EXPECT_EQ(clock.last->footer, "Updated 14:02:31 \u00B7 changed 13:58:10");
    EXPECT_TRUE(same_status(*clock.last, compose_card(url, up)));

    std::string other;
    card_said(url, doc({{"http://u1", true, 1}}), other);
    EXPECT_FALSE(card_restamp(clock, other, SIZE_MAX, t1));
    EXPECT_EQ(clock.last->footer, "Updated 14:02:31 \u00B7 changed 13:58:10");  // left alone

    // Fewer rows kept than the card on show has is another card; any number
    // from the rows there on is the same one.
    EXPECT_FALSE(card_restamp(clock, said, 0, t2));
    EXPECT_TRUE(card_restamp(clock, said, 1, t2));
}

TEST(RowsThatFit, AsManyAsLeaveRoomForTheMoreLine) {
    const struct {
        std::size_t rows, room;
        RowsShown shown;
    } cases[] = {
        {0, 0, {0, ""}},
        {0, 5, {0, ""}},
        {3, 3, {3, ""}},
        {3, 10, {3, ""}},
        {4, 3, {2, "and 2 more"}},
        {40, 12, {11, "and 29 more"}},
        {40, 1, {0, "and 40 more"}},
        {40, 0, {0, "and 40 more"}},
    };
    for (const auto& c : cases) EXPECT_EQ(rows_that_fit(c.rows, c.room), c.shown) << c.rows << " in " << c.room;
}

TEST(WrapText, BreaksAtBlanksAndInsideOverlongWords) {
    using Lines = std::vector<std::string>;
    const struct {
        const char* text;
        std::size_t columns;
        Lines lines;
    } cases[] = {
        {"", 10, {""}},
        {"short", 10, {"short"}},
        {"exactly 10", 10, {"exactly 10"}},
        {"one two three four", 9, {"one two", "three", "four"}},
        {"abcdefghijklmnop", 5, {"abcde", "fghij", "klmno", "p"}},
        {"to abcdefghij", 5, {"to", "abcde", "fghij"}},
        {"a\nb c\n\nd", 3, {"a", "b c", "", "d"}},
        {"  indented", 20, {"  indented"}},
        {"x   y", 3, {"x", "y"}},
        // Code points, not bytes: a multi-byte character is never split.
        {"\u00e9\u00e9\u00e9\u00e9 \U0001F534\U0001F534", 3, {"\u00e9\u00e9\u00e9", "\u00e9", "\U0001F534\U0001F534"}},
        {"abc", 0, {"a", "b", "c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(wrap_text(c.text, c.columns), c.lines) << c.text << " at " << c.columns;
}

TEST(CardBodyText, SummaryThenRowsOrTheWrappedFailureWithoutTimes) {
    std::vector<BackendStatusDto> twelve;
    for (int i = 1; i <= 12; ++i) twelve.push_back({"http://10.0.0." + std::to_string(i) + ":8000", i != 3, 0});
    StatusCard card = compose_card(url, doc(twelve));
    card.footer = "Updated 14:02:31 \u00B7 changed 13:58:10";
    const std::string text = card_body_text(card, 60);
    std::string expected = "11 of 12 backends online";
    for (int i = 1; i <= 12; ++i) {
        expected += std::string("\n") + (i == 3 ? "\U0001F534" : "\U0001F7E2") + " http://10.0.0." + std::to_string(i) +
                    ":8000: " + (i == 3 ? "Offline" : "Online");
    }
    EXPECT_EQ(text, expected);
    EXPECT_EQ(card_body_text(compose_card(url, PollOutcome{std::string("request failed: error sending request")}), 20),
              "Cannot get status\nrequest failed:\nerror sending\nrequest");
    // The reason and the hint above the failure text, each wrapped.
    EXPECT_EQ(card_body_text(compose_card(url, PollFailure{"request failed: error sending request",
                                                           FailureCause{FailureKind::name_not_found}}),
                             40),
              "Cannot get status\nThe router's host name was not found.\nCheck the name in the address, or use\n"
              "the router's IP address.\nrequest failed: error sending request");
}

}  // namespace
}  // namespace ostrel
