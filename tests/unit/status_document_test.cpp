/*
 * Checks how router status documents are read from JSON, comparing decoded records, exact error
 * texts and reported columns. Most tests go through `read_status_document`, which yields either a
 * `RouterStatusDto` or an error string. The fast `scan_status_document` may decline a text by
 * returning nothing, so it is held against `read_status_document_exactly`, whose verdict decides
 * what is valid. Shared reference cases drive the first tests, and the overload that reads into an
 * existing document is fed the same bodies in sequence to expose leftovers. The later tests build
 * texts by moving one feature across offsets, lengths or depths and pass them to `check_scan`,
 * which runs both readers on one buffer.
 */
#include "core/status_document.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "reference_vectors.hpp"

namespace ostrel {
namespace {

// Escapes just the quote, the backslash, newline, carriage return and tab. Every other byte,
// including the remaining control characters and UTF-8 sequences, is copied as it is, so the
// vectors' expected text has to be written the same way.
std::string json_quoted(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

// The result in the vectors' form: "ok backends=N healthy=H preferred=..."
// or "err <description>".
std::string outcome(std::string_view body) {
    const auto result = read_status_document(body);
    // `get_if` gives null when the variant holds a document, so the `std::get` below cannot throw
    // once this line has been passed.
    if (const auto* error = std::get_if<std::string>(&result)) return "err " + *error;
    const auto& doc = std::get<RouterStatusDto>(result);
    int healthy = 0;
    for (const auto& b : doc.backends) healthy += b.healthy ? 1 : 0;
    // The name is quoted but a missing one is not: a backend called null shows as
    // `preferred="null"`, no preferred backend as `preferred=null`.
    return "ok backends=" + std::to_string(doc.backends.size()) + " healthy=" + std::to_string(healthy) +
           " preferred=" + (doc.preferred_backend ? json_quoted(*doc.preferred_backend) : "null");
}

// A text that reads without a fault gives a fixed phrase instead of throwing, so a missing error
// shows up as an ordinary mismatch next to the message that was expected.
std::string error_of(std::string_view body) {
    const auto result = read_status_document(body);
    const auto* error = std::get_if<std::string>(&result);
    return error ? *error : "(read as a document)";
}

TEST(StatusDocument, MatchesEveryReferenceCase) {
    int cases = 0;
    for (const std::string& line : vectors::reference_lines("status-document.jsonl")) {
        const auto body = vectors::json_string_member(line, "body");
        const auto expect = vectors::json_string_member(line, "expect");
        // Both optionals are dereferenced below, so a malformed vector line has to end the test
        // here instead of merely being recorded.
        ASSERT_TRUE(body && expect) << line;
        EXPECT_EQ(outcome(*body), *expect) << "body: " << *body;
        ++cases;
    }
    // Without this count an empty or shortened vector file would pass, because the loop would
    // simply run fewer times. It has to be changed whenever cases are added to or removed from the
    // file.
    EXPECT_EQ(cases, 255);
}

TEST(StatusDocument, DecodesFieldValuesInFull) {
    const std::string body = R"({"preferred_backend":"p\u00e9\ud83d\ude00",)"
                             R"( "b\u0061ckends":[{"url":"a\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00z",)"
                             R"("healthy":true,"active_requests":18446744073709551615},)"
                             R"(["plain \u00e9",false,0],)"
                             R"({"active_requests":7,"\u0075rl":"","healthy":false,)"
                             R"("a very long member name that is longer than any field name":null}]})";
    const RouterStatusDto expected{
        "p\xc3\xa9\xf0\x9f\x98\x80",
        {
            {"a\"\\/\b\f\n\r\tA\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z", true, UINT64_MAX},
            {"plain \xc3\xa9", false, 0},
            {"", false, 7},
        },
    };
    const auto result = read_status_document(body);
    // The streamed `std::get<std::string>` is evaluated only when the assertion fails, which is
    // exactly when the variant holds the error. Evaluated on success it would throw.
    ASSERT_TRUE(std::holds_alternative<RouterStatusDto>(result)) << std::get<std::string>(result);
    EXPECT_EQ(std::get<RouterStatusDto>(result), expected);
}

// The scan serves the common case; the exact reader must read whatever the
// scan takes as the same records, and decides every fault.
TEST(StatusDocument, ScanTakesOnlyWhatTheExactReaderReadsAlike) {
    for (const std::string& line : vectors::reference_lines("status-document.jsonl")) {
        const auto body = vectors::json_string_member(line, "body");
        const auto expect = vectors::json_string_member(line, "expect");
        ASSERT_TRUE(body && expect) << line;
        const auto scanned = scan_status_document(*body);
        // Three outcomes are possible. For an expected error the scan must return nothing; if it
        // returned a document, that must equal the exact reader's; if it returned nothing for a
        // valid text, that is allowed and not checked further.
        if (expect->starts_with("err ")) {
            EXPECT_FALSE(scanned.has_value()) << "body: " << *body;
        } else if (scanned) {
            // The scanned record is wrapped in the exact reader's result type, so a fault from
            // that reader counts as a mismatch instead of throwing from `std::get`.
            EXPECT_EQ(read_status_document_exactly(*body), (std::variant<RouterStatusDto, std::string>(*scanned)))
                << "body: " << *body;
        }
    }

    // What routers send: the scan reads it, unknown members and all.
    const std::string usual =
        "{\n  \"preferred_backend\": null, \"version\": {\"major\": 2, \"tags\": [\"a\", -1.5e3, true, {}]},\n"
        "  \"backends\": [\r\n\t{\"url\": \"http://h\xc3\xa9:1/v1\", \"healthy\": true, \"active_requests\": 0,"
        " \"queue\": {\"waiting\": 3}},\n"
        "    {\"model\": [], \"active_requests\": 18446744073709551615, \"healthy\": false, \"url\": \"\"}]\n}\n";
    // The members `version`, `queue` and `model` leave no trace in the records. The second entry
    // gives its url last and carries the largest 64-bit count.
    const RouterStatusDto expected{std::nullopt, {{"http://h\xc3\xa9:1/v1", true, 0}, {"", false, UINT64_MAX}}};
    EXPECT_EQ(scan_status_document(usual), expected);
    // Escapes in values are decoded as the exact reader decodes them.
    const std::string escaped = R"({"x":"\"\u00e9","preferred_backend":"\/a\n\ud83d\ude00","backends":[]})";
    // The skipped value of `x` contains an escaped quote, which must not be taken for the end of
    // that string; if it were, the members after it would be misread.
    EXPECT_EQ(scan_status_document(escaped), (RouterStatusDto{"/a\n\xf0\x9f\x98\x80", {}}));
    EXPECT_EQ(read_status_document_exactly(usual), (std::variant<RouterStatusDto, std::string>(expected)));

    // Valid, but left to the exact reader; and faults a quick look could miss.
    const std::string deep = R"({"x":)" + std::string(40, '[') + std::string(40, ']') + R"(,"backends":[]})";
    // These bodies are valid, yet the scan is required to decline them: an entry in array form, a
    // known member name written with an escape, a lone low surrogate in a skipped value, and forty
    // nested arrays. Teaching the scan to accept one of them makes this loop fail even if its
    // result is right, so the list must change along with the scan.
    for (const std::string& body : {
             // The element type of a braced list in a range-for is deduced, and `deep` is a
             // `std::string`, so the literals have to be spelled as strings too.
             std::string(R"({"backends":[["u",true,1]]})"),
             std::string(R"({"b\u0061ckends":[]})"),
             std::string(R"({"x":"\udc00","backends":[]})"),
             deep,
         }) {
        EXPECT_FALSE(scan_status_document(body).has_value()) << "body: " << body;
        EXPECT_TRUE(std::holds_alternative<RouterStatusDto>(read_status_document(body))) << "body: " << body;
    }
    // Each text is close to a valid one. 18446744073709551616 is one more than the largest 64-bit
    // value and would wrap to 0 in unchecked arithmetic; `01`, `truex` and `1e` begin with
    // something that is valid alone; others repeat a member, lack one, or go wrong only after the
    // backends have been read.
    for (const std::string_view body : {
             R"({"backends":[{"url":"u","healthy":true,"active_requests":18446744073709551616}]})",
             R"({"backends":[{"url":"u","healthy":true,"active_requests":1.0}]})",
             R"({"backends":[{"url":"u","healthy":true,"active_requests":01}]})",
             R"({"backends":[{"url":"u","healthy":true,"active_requests":-1}]})",
             R"({"backends":[{"url":"u","healthy":true}]})",
             R"({"backends":[{"url":"u","url":"u","healthy":true,"active_requests":1}]})",
             R"({"backends":[{"url":"u","healthy":truex,"active_requests":1}]})",
             R"({"backends":[],"backends":[]})",
             R"({"backends":[],})",
             R"({"backends":[{}],"x":[1,]})",
             R"({"x":-,"backends":[]})",
             R"({"x":1e,"backends":[]})",
             R"({"backends":[]} x)",
             R"({"backends":[])",
         }) {
        EXPECT_FALSE(scan_status_document(body).has_value()) << "body: " << body;
        EXPECT_TRUE(std::holds_alternative<std::string>(read_status_document(body))) << "body: " << body;
    }
}

// The watch reads each poll into the last poll's document: nothing of the
// last one may be left over, whatever came before (a longer list, a
// preferred backend, a fault half-way through).
std::vector<std::string> bodies_one_after_another() {
    std::vector<std::string> bodies;
    for (const std::string& line : vectors::reference_lines("status-document.jsonl")) {
        bodies.push_back(vectors::json_string_member(line, "body").value_or(""));
    }
    // The order of these last bodies matters. Two backends and a preferred one are followed by a
    // single backend with no preferred member, so a second entry or a name kept from the earlier
    // read would show up in the comparison.
    bodies.push_back(R"({"preferred_backend":"p","backends":[{"url":"a","healthy":true,"active_requests":1},)"
                     R"({"url":"b","healthy":false,"active_requests":2}]})");
    bodies.push_back(R"({"backends":[{"url":"c","healthy":true,"active_requests":3}]})");
    // The fault appears only in the second entry, which lacks its active_requests, after `d` has
    // been read in full. The next body is an empty list, so anything kept from the failed read
    // would be visible there.
    bodies.push_back(R"({"backends":[{"url":"d","healthy":true,"active_requests":4},{"url":"e","healthy":true}]})");
    bodies.push_back(R"({"preferred_backend":null,"backends":[]})");
    return bodies;
}

TEST(StatusDocument, ReadsIntoAnEarlierDocumentAsIntoAFreshOne) {
    const std::vector<std::string> bodies = bodies_one_after_another();
    // One object takes every body in turn and is deliberately not reset between them, not even
    // after a fault.
    RouterStatusDto reused;
    for (const std::string& body : bodies) {
        const auto fresh = read_status_document(body);
        // The overload with a target returns the fault, and an empty optional means success. After
        // a fault the content of `reused` is not compared; what counts is that the next successful
        // read is unaffected by it.
        const std::optional<std::string> fault = read_status_document(body, reused);
        if (const auto* error = std::get_if<std::string>(&fresh)) {
            EXPECT_EQ(fault, *error) << "body: " << body;
        } else {
            ASSERT_FALSE(fault) << "body: " << body << "\n" << *fault;
            EXPECT_EQ(reused, std::get<RouterStatusDto>(fresh)) << "body: " << body;
        }
    }
}

// Whether the document read into held that very document already: never
// when it did not; always for a plain one (no escapes) read twice running.
TEST(StatusDocument, TellsWhetherTheDocumentReadIntoWasThatOne) {
    RouterStatusDto reused;
    for (const std::string& body : bodies_one_after_another()) {
        // Each body is read twice in a row: the first pass normally replaces a different document,
        // the second meets the one it has just produced.
        for (int again = 0; again < 2; ++again) {
            const RouterStatusDto before = reused;
            // The flag starts at the answer that is less likely for the pass, true on the first
            // and false on the second, so a reader that forgets to write it is noticed.
            bool unchanged = !again;
            // A returned fault means nothing was read successfully, so the flag must be false,
            // even though it was preset to true on the first pass.
            if (read_status_document(body, reused, &unchanged)) {
                EXPECT_FALSE(unchanged) << "body: " << body;
                continue;
            }
            // The check runs one way: a claim of no change must be true, but a false flag is not
            // an error here, since equal documents may also be reported as changed.
            if (unchanged) {
                EXPECT_EQ(reused, before) << "body: " << body;
            }
            // Only here is true demanded: on the second pass, for a text the scan takes and that
            // has no backslash anywhere. Other texts may report a change even when the records
            // came out equal.
            if (again && scan_status_document(body) && body.find('\\') == std::string::npos) {
                EXPECT_TRUE(unchanged) << "body: " << body;
            }
        }
    }
    // Each field alone, after the same document read before.
    const auto doc = [](std::string preferred, std::vector<std::string> entries) {
        // `preferred` is JSON text that is pasted in as given, so the caller supplies the quotes.
        // `null` therefore gives an explicit null, and an empty argument leaves the member out
        // altogether.
        std::string body =
            preferred.empty() ? R"({"backends":[)" : R"({"preferred_backend":)" + preferred + R"(,"backends":[)";
        for (std::size_t i = 0; i < entries.size(); ++i) body += (i ? "," : "") + entries[i];
        return body + "]}";
    };
    const std::string a1 = R"({"url":"http://a","healthy":true,"active_requests":1})";
    const std::string b0 = R"({"url":"http://b","healthy":false,"active_requests":0})";
    const std::string same = doc(R"("http://a")", {a1, b0});
    // Each changed case differs from `same` in one respect, so a comparison that overlooks one
    // field fails under that field's name. The last two cases change only member order or spacing,
    // which must not count, because it is the records that are compared and not the text.
    const struct {
        const char* what;
        std::string body;
        bool unchanged;
    } cases[] = {
        {"the same", same, true},
        {"a byte of an address",
         doc(R"("http://a")", {a1, R"({"url":"http://c","healthy":false,"active_requests":0})"}), false},
        {"an address's length",
         doc(R"("http://a")", {a1, R"({"url":"http://bb","healthy":false,"active_requests":0})"}), false},
        {"health", doc(R"("http://a")", {a1, R"({"url":"http://b","healthy":true,"active_requests":0})"}), false},
        {"active requests", doc(R"("http://a")", {R"({"url":"http://a","healthy":true,"active_requests":2})", b0}),
         false},
        {"preferred backend", doc(R"("http://b")", {a1, b0}), false},
        {"no preferred backend", doc("null", {a1, b0}), false},
        {"preferred backend left out", doc("", {a1, b0}), false},
        {"one backend fewer", doc(R"("http://a")", {a1}), false},
        {"one backend more", doc(R"("http://a")", {a1, b0, b0}), false},
        {"no backends", doc(R"("http://a")", {}), false},
        {"the same, fields in another order",
         R"({"backends":[{"healthy":true,"url":"http://a","active_requests":1},)"
         R"({"active_requests":0,"url":"http://b","healthy":false}],"preferred_backend":"http://a"})",
         true},
        {"the same, spaced",
         R"({"preferred_backend": "http://a", "backends": [{"url": "http://a", "healthy": true, "active_requests": 1}, )"
         R"({"url": "http://b", "healthy": false, "active_requests": 0}]})",
         true},
    };
    for (const auto& c : cases) {
        RouterStatusDto document;
        // Every case starts from a new document filled with `same`, so the result does not depend
        // on the cases before it.
        ASSERT_FALSE(read_status_document(same, document));
        // Preset to the wrong answer, so the check below passes only if the reader writes the
        // flag.
        bool unchanged = !c.unchanged;
        ASSERT_FALSE(read_status_document(c.body, document, &unchanged)) << c.what;
        EXPECT_EQ(unchanged, c.unchanged) << c.what;
    }
}

// A text together with the whole error message it must produce, position included.
struct Case {
    std::string body;
    std::string error;
};

void expect_errors(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(error_of(c.body), c.error) << "body: " << c.body;
}

// `value` as the active_requests of an entry in array form; its faults are
// reported right after the number, at column 23 + the value's length.
std::string with_active_requests(std::string_view value) {
    return R"({"backends":[["u",true,)" + std::string(value) + "]]}";
}

TEST(StatusDocument, ReportsNumbersThatAreNoCount) {
    // The 23 bytes of `{"backends":[["u",true,` come before the value, so the column is that of
    // its last byte: `0.025` has five bytes and is reported at column 28.
    const auto at = [](std::string_view value) { return " at line 1 column " + std::to_string(23 + value.size()); };
    // `value` is the number as written and fixes the column; `shown` is how the message prints it
    // after conversion to floating point, which may differ in both length and digits.
    const auto refused_float = [&](std::string_view value, std::string_view shown) {
        return Case{with_active_requests(value),
                    "invalid type: floating point `" + std::string(shown) + "`, expected u64" + at(value)};
    };
    // Numbers with a fraction or exponent count as floating point even when their value is whole,
    // as with `1e22`. -9223372036854775808 still fits a signed 64-bit integer and is reported as
    // one, while the number one below it is shown rounded as floating point. Too small a value
    // becomes 0 and keeps its sign; too large a value is out of range. Malformed numbers are
    // reported at the offending byte: in `1.]` the bracket stands at column 26.
    expect_errors({
        refused_float("0.025", "0.025"),
        refused_float("2.5e-3", "0.0025"),
        refused_float("123.456e5", "12345600"),
        refused_float("1e22", "10000000000000000000000"),
        refused_float("-0", "-0"),
        refused_float("1e-400", "0"),
        refused_float("0e99999999999", "0"),
        refused_float("-1e-99999999999", "-0"),
        refused_float("-9223372036854775809", "-9223372036854776000"),
        refused_float("123456789012345678901234.5e-3", "123456789012345670000"),
        {with_active_requests("-9223372036854775808"),
         "invalid value: integer `-9223372036854775808`, expected u64" + at("-9223372036854775808")},
        {with_active_requests("1E400"), "number out of range" + at("1E400")},
        // The exponent overflows on its tenth digit.
        {with_active_requests("1e99999999999"), "number out of range at line 1 column 35"},
        {with_active_requests("01"), "invalid number at line 1 column 25"},
        {with_active_requests("1.]"), "invalid number at line 1 column 26"},
        {with_active_requests("1e+]"), "invalid number at line 1 column 27"},
        {with_active_requests("-]"), "invalid number at line 1 column 25"},
        {with_active_requests("tru]"), "expected ident at line 1 column 27"},
        {with_active_requests("\"3\""), "invalid type: string \"3\", expected u64 at line 1 column 26"},
    });
}

TEST(StatusDocument, ShowsFoundStringsEscaped) {
    const std::string raw = R"(a\u001b\"\\\n\t\r\u0000\u007f\u0085)"
                            "\xc3\xa9";
    expect_errors({
        {R"({"backends":[["u",")" + raw + R"(",1]]})", R"(invalid type: string "a\u{1b}\"\\\n\t\r\0\u{7f}\u{85})"
                                                       "\xc3\xa9"
                                                       R"(", expected a boolean)"
                                                       " at line 1 column " +
                                                           std::to_string(18 + raw.size() + 2)},
        {R"({"backends":[["u","x)"
         "\x7f"
         R"(",1]]})",
         R"(invalid type: string "x\u{7f}", expected a boolean at line 1 column 22)"},
    });
}

TEST(StatusDocument, MatchesMemberNamesAfterDecoding) {
    EXPECT_EQ(outcome(R"({"b\u0061ckends":[],"preferred_backend":"p"})"), R"(ok backends=0 healthy=0 preferred="p")");
    // The name is longer than any known field and starts with an escape; it must be skipped as
    // unknown and not cut short or mistaken for a known one.
    EXPECT_EQ(outcome(R"({"\u0061aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa":1,"backends":[]})"),
              "ok backends=0 healthy=0 preferred=null");
    // A duplicate is reported at the closing quote of the second name, before its value is looked
    // at: in the first text that quote is at column 30. In the broken escape the quote at column
    // 28 stands where a hex digit is needed.
    expect_errors({
        {R"({"backends":[],"backend\u0073":[]})", "duplicate field `backends` at line 1 column 30"},
        {R"({"backends":[],"backend\u00":[]})", "invalid escape at line 1 column 28"},
        // A null preferred_backend still counts as given.
        {R"({"preferred_backend":null,"preferred_backend":"a","backends":[]})",
         "duplicate field `preferred_backend` at line 1 column 45"},
    });
}

TEST(StatusDocument, ChecksSkippedValuesAsStrictly) {
    EXPECT_EQ(outcome(R"({"x":[1.5e+3,-0.0e-0,"\ud800",{},[],{"a":[null]}],"backends":[]})"),
              "ok backends=0 healthy=0 preferred=null");
    // Skipped values must be checked for structure and not just for matching brackets. A trailing
    // comma gives different messages by container: `[1,]` lacks a value at the bracket, while
    // `{"a":1,}` lacks a key at the brace.
    expect_errors({
        {R"({"x":[{"a":[1}]],"backends":[]})", "expected `,` or `]` at line 1 column 14"},
        {R"({"x":[[[}]]],"backends":[]})", "expected value at line 1 column 9"},
        {R"({"x":{"a" 1},"backends":[]})", "expected `:` at line 1 column 11"},
        {R"({"x":{"a":1 "b":2},"backends":[]})", "expected `,` or `}` at line 1 column 13"},
        {R"({"x":[1,],"backends":[]})", "expected value at line 1 column 9"},
        {R"({"x":{"a":1,},"backends":[]})", "key must be a string at line 1 column 13"},
        {R"({"x":"a\u00zz","backends":[]})", "invalid escape at line 1 column 12"},
        {R"({"x":1.e5,"backends":[]})", "invalid number at line 1 column 8"},
        // The control byte is not consumed here, unlike in a kept string.
        {"{\"x\":\"a\x01\",\"backends\":[]}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
        {"{\"backends\":[[\"a\x01\",true,1]]}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 17"},
    });
}

// Strings are scanned several bytes at a time: a stop byte must be found at
// every offset, in kept and in skipped strings.
TEST(StatusDocument, FindsStringEndsAtEveryOffset) {
    // `a` and `b` together are always 19 bytes, so the text keeps its length while the byte
    // between them moves from offset 0 to 19.
    for (std::size_t n = 0; n < 20; ++n) {
        SCOPED_TRACE("offset " + std::to_string(n));
        const std::string a(n, 'a');
        const std::string b(19 - n, 'b');
        const auto doc = read_status_document(R"({"x":")" + a + R"(\"","preferred_backend":")" + a + R"(\n)" + b +
                                              R"(","backends":[]})");
        ASSERT_TRUE(std::holds_alternative<RouterStatusDto>(doc)) << std::get<std::string>(doc);
        EXPECT_EQ(std::get<RouterStatusDto>(doc).preferred_backend, a + "\n" + b);

        const std::string control =
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column ";
        // Six bytes, `{"x":"`, precede the content, so the control byte is at column 7 + n but is
        // reported one earlier. In the kept string below, 22 bytes precede it and the column is
        // that of the control byte itself, 23 + n.
        EXPECT_EQ(error_of(R"({"x":")" + a + "\x1f" + b + R"(","backends":[]})"), control + std::to_string(6 + n));
        EXPECT_EQ(error_of(R"({"preferred_backend":")" + a + "\x1f" + b + R"(","backends":[]})"),
                  control + std::to_string(22 + n + 1));
    }
}

TEST(StatusDocument, SkipsDeepNestingWithoutRecursion) {
    // One stack frame per level at this depth would exhaust an ordinary stack, so the reader has
    // to track open brackets in some other way.
    constexpr std::size_t depth = 1'000'000;
    const std::string arrays = R"({"x":)" + std::string(depth, '[');
    EXPECT_EQ(outcome(arrays + std::string(depth, ']') + R"(,"backends":[]})"),
              "ok backends=0 healthy=0 preferred=null");
    // The message names the container still open at the end, a list here and an object below, and
    // the column equals the length of the text.
    EXPECT_EQ(error_of(arrays), "EOF while parsing a list at line 1 column " + std::to_string(arrays.size()));

    std::string objects = R"({"x":)";
    for (std::size_t i = 0; i < depth; ++i) objects += R"({"a":)";
    EXPECT_EQ(error_of(objects + "1"),
              "EOF while parsing an object at line 1 column " + std::to_string(objects.size() + 1));
    // The closing braces match only the `{"a":` levels; the outermost object stays open so that
    // `backends` can still follow.
    EXPECT_EQ(outcome(objects + "1" + std::string(depth, '}') + R"(,"backends":[]})"),
              "ok backends=0 healthy=0 preferred=null");
}

// ---- the scan alone, against the exact reader

enum class Expect {
    scanned,  // valid and of the kind the scan reads: it must read it, as the exact reader does
    either,   // the scan may leave it to the exact reader, or read it as that reads it
    refused,  // not a status document: the scan leaves it to the exact reader, which refuses it
};

// The text with its control bytes and backslashes shown, for failure messages.
std::string shown(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Plain `char` may be signed. Without the cast the bytes of a UTF-8 sequence could be
        // negative, pass the `< 0x20` test and index `digits` out of range.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) {
            const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[b >> 4];
            out += digits[b & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

// The scan on a copy of `body` in a buffer of exactly its size, so that a
// read past the end is caught under the address sanitizer. A text the exact
// reader refuses the scan must leave to it.
void check_scan(std::string_view body, Expect expect) {
    // An empty body is fine too: a zero-length array may be allocated, and the view over it has
    // size 0.
    const std::unique_ptr<char[]> exact_size(new char[body.size()]);
    std::copy(body.begin(), body.end(), exact_size.get());
    const std::string_view text(exact_size.get(), body.size());
    const auto scanned = scan_status_document(text);
    const auto exact = read_status_document_exactly(text);
    // The exact reader's verdict is checked against `expect` as well as the scan's, so a wrong
    // expectation in a table fails just as a wrong scan does. With `either`, a refusal by the
    // exact reader passes as long as the scan returned nothing.
    if (const auto* fault = std::get_if<std::string>(&exact)) {
        EXPECT_FALSE(scanned.has_value()) << "taken though refused (" << *fault << "): " << shown(body);
        EXPECT_NE(expect, Expect::scanned) << "refused (" << *fault << "): " << shown(body);
        return;
    }
    EXPECT_NE(expect, Expect::refused) << "read as a document: " << shown(body);
    if (expect == Expect::scanned) {
        EXPECT_TRUE(scanned.has_value()) << "left to the exact reader: " << shown(body);
    }
    // Whenever the scan returns a document it must match, also when it was free to decline.
    if (scanned) {
        EXPECT_EQ(*scanned, std::get<RouterStatusDto>(exact)) << shown(body);
    }
}

// Puts `with` in place of every `@`, so one pattern can test several places at once: `{"@": "@"}`
// with `k` gives `{"k": "k"}`. The text goes in unescaped, as JSON source, and a pattern cannot
// contain a literal `@`.
std::string replaced(std::string_view pattern, std::string_view with) {
    std::string out;
    for (const char c : pattern) {
        if (c == '@') {
            out += with;
        } else {
            out += c;
        }
    }
    return out;
}

// Where a string's content goes: read in the entry's usual shape (spaced and
// compact), in any order, as the preferred backend, and skipped as an unknown
// value and as an unknown name.
struct StringPlace {
    std::string_view pattern;
    bool name;  // the content is also a member name, which the scan takes only without escapes
};
constexpr StringPlace string_places[] = {
    {R"({"backends": [{"url": "@", "healthy": true, "active_requests": 1}]})", false},
    {R"({"backends":[{"url":"@","healthy":false,"active_requests":2}]})", false},
    {R"({"backends":[{"healthy":true,"url":"@","active_requests":3}]})", false},
    {R"({"preferred_backend": "@", "backends": []})", false},
    {R"({"x": "@", "backends": [{"url": "u", "healthy": true, "active_requests": 1, "y": {"@": "@"}}]})", true},
};

void check_string_content(std::string_view content, Expect expect) {
    const bool escaped = content.find('\\') != std::string_view::npos;
    for (const auto& place : string_places) {
        // Only `scanned` is relaxed, to `either`, where the content with its escapes also serves
        // as a member name. Content that must be refused is still refused there.
        check_scan(replaced(place.pattern, content),
                   place.name && escaped && expect == Expect::scanned ? Expect::either : expect);
    }
}

// The scan looks at sixteen bytes at a time: what ends a string, or does
// not, must be found at every offset from the string's start, across two
// and more steps.
TEST(StatusDocumentScan, FindsWhatEndsAStringAtEveryOffset) {
    // Seventy bytes reach beyond four steps of sixteen, so every position within a step is met
    // several times.
    for (std::size_t n = 0; n <= 70; ++n) {
        SCOPED_TRACE("offset " + std::to_string(n));
        const std::string a(n, 'a');
        // The NUL case passes an explicit length, because a string built from the literal alone
        // would stop at the NUL and be empty. `"\x01" + "b"` is kept in two pieces because `\x01b`
        // would be read as one hex escape. A content ending in a single backslash escapes the
        // pattern's own closing quote, so the string runs on into the text after it.
        struct {
            std::string content;
            Expect expect;
        } const cases[] = {
            {a, Expect::scanned},
            {a + R"(\u0041\/)", Expect::scanned},
            // A run of backslashes: an odd one escapes the quote after it, an
            // even one ends the string there and leaves `x"` behind it.
            {a + R"(\"x)", Expect::scanned},
            {a + R"(\\"x)", Expect::refused},
            {a + R"(\\\"x)", Expect::scanned},
            {a + R"(\\\\"x)", Expect::refused},
            {a + R"(\\\\\"x)", Expect::scanned},
            {a + std::string("\x00", 1) + "b", Expect::refused},
            {a + "\x01" + "b", Expect::refused},
            {a + "\t" + "b", Expect::refused},
            {a + "\n", Expect::refused},
            {a + "\x1f", Expect::refused},
            {a + R"(\)", Expect::refused},
            {a + R"(\x)", Expect::refused},
            // The bytes next to a quote and to the control bytes are content.
            {a + " !#\x7f" + a, Expect::scanned},
        };
        for (const auto& c : cases) check_string_content(c.content, c.expect);
    }
}

TEST(StatusDocumentScan, ReadsEveryAsciiByteInAStringAsTheExactReader) {
    for (int byte = 0; byte < 0x80; ++byte) {
        // These two bytes end a string or start an escape, so they are not plain content; the test
        // above covers them.
        if (byte == '"' || byte == '\\') continue;
        for (std::size_t n = 0; n <= 33; ++n) {
            // The byte is appended as a `char`, so 0 is included as a real NUL. The `z` after it
            // keeps it from being the last byte of the string.
            const std::string content = std::string(n, 'a') + static_cast<char>(byte) + "z";
            check_string_content(content, byte < 0x20 ? Expect::refused : Expect::scanned);
        }
    }
}

// Every cut of a document is refused, at every byte of each step: the scan
// must stop at the end of the text, wherever that falls.
TEST(StatusDocumentScan, GivesUpOnEveryCutOfADocument) {
    // The text mixes what the scan has to handle: an entry in the usual order with unknown members
    // and nested values, another with its members reordered, the largest count, and escapes in an
    // address. Cuts therefore fall inside each of these.
    const std::string spaced =
        R"({"preferred_backend": "http://gpu-node-00000.cluster.example:11434/v1", "backends": [)"
        R"({"url": "http://gpu-node-00000.cluster.example:11434/v1", "healthy": true, "active_requests": 12,)"
        R"( "model": "llama-3.1-70b-instruct", "queue": {"waiting": 0, "ms": [1.5e-3, -2, null, false]}},)"
        R"( {"active_requests": 18446744073709551615, "url": "http://h\u00e9:1/v\"1", "healthy": false}]})";
    std::string compact;
    bool in_string = false;
    for (std::size_t i = 0; i < spaced.size(); ++i) {
        // A quote switches the state unless a backslash comes just before it, as in `v\"1`. That
        // simple test is enough because the text has no escaped backslash in front of a quote;
        // adding one would break the compact form.
        if (spaced[i] == '"' && (i == 0 || spaced[i - 1] != '\\')) in_string = !in_string;
        if (in_string || spaced[i] != ' ') compact += spaced[i];
    }
    for (const std::string& whole : {spaced, compact}) {
        check_scan(whole, Expect::scanned);
        // The range stops before the full size, so it covers the empty text up to the text lacking
        // just its final brace.
        for (std::size_t size = 0; size < whole.size(); ++size) {
            check_scan(std::string_view(whole).substr(0, size), Expect::refused);
        }
    }
}

TEST(StatusDocumentScan, SkipsWhiteSpaceRunsOfEveryLength) {
    // Each @ is a run of white space; a vertical tab or form feed in it is no white space.
    const std::string_view pattern = R"(@{@"preferred_backend"@:@null@,@"backends"@:@[@{@"url"@:@"u"@,@"healthy"@:@)"
                                     R"(true@,@"active_requests"@:@7@,@"q"@:@[@1@,@{@}@]@}@,@{"url":"v","healthy":)"
                                     R"(false,"active_requests":0}@]@}@)";
    constexpr std::string_view white = " \n\t\r";
    for (std::size_t n = 0; n <= 40; ++n) {
        std::string run;
        // Cycles through the four JSON white-space bytes; a run of six is space, newline, tab,
        // carriage return, space, newline.
        for (std::size_t i = 0; i < n; ++i) run += white[i % white.size()];
        check_scan(replaced(pattern, run), Expect::scanned);
        // The stray byte comes last in each run, so the scan must get through all the white space
        // before it and still not take it for more. With n = 0 it stands alone.
        for (const char stray : {'\v', '\f', '\x01'}) {
            check_scan(replaced(pattern, run + stray), Expect::refused);
        }
    }
}

TEST(StatusDocumentScan, LeavesNestingBeyondItsDepthToTheExactReader) {
    for (std::size_t depth = 1; depth <= 40; ++depth) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
        std::string objects = "1";
        // Built from the inside out: two rounds turn `1` into `{"a": {"a": 1}}`.
        for (std::size_t i = 0; i < depth; ++i) objects = R"({"a": )" + objects + "}";
        // Up to sixteen levels the scan must do the work itself; beyond that it may decline. An
        // implementation with a lower limit fails here, one with a higher limit does not.
        const Expect expect = depth <= 16 ? Expect::scanned : Expect::either;
        for (const std::string& value : {arrays, objects}) {
            check_scan(R"({"x": )" + value + R"(, "backends": []})", expect);
            // Inside an entry the value already lies within the list and the entry object, yet the
            // same sixteen levels must be available to it.
            check_scan(R"({"backends": [{"url": "u", "healthy": true, "active_requests": 1, "x": )" + value + "}]}",
                       expect);
        }
        // Unbalanced, or closed by the other kind of bracket.
        for (const std::string& value : {std::string(depth, '[') + std::string(depth - 1, ']'),
                                         std::string(depth, '[') + std::string(depth + 1, ']'),
                                         std::string(depth, '[') + std::string(depth - 1, ']') + "}"}) {
            // For depth 1 the three values are `[`, `[]]` and `[}`. They must be refused at every
            // depth, so declining deep nesting may not turn into accepting it unchecked.
            check_scan(R"({"x": )" + value + R"(, "backends": []})", Expect::refused);
        }
    }
}

TEST(StatusDocumentScan, ReadsCountsOfEveryLength) {
    // The number of digits alone cannot decide whether a count fits: 10000000000000000000 and
    // 18446744073709551615 have twenty digits and fit, 19999999999999999999 has twenty and does
    // not. 184467440737095516150 is the largest value with one more digit, which catches a check
    // that stops after twenty.
    struct {
        std::string_view count;
        Expect expect;
    } const cases[] = {
        {"0", Expect::scanned},
        {"7", Expect::scanned},
        {"10", Expect::scanned},
        {"9999999999999999999", Expect::scanned},
        {"10000000000000000000", Expect::scanned},
        {"18446744073709551615", Expect::scanned},
        {"18446744073709551616", Expect::refused},
        {"19999999999999999999", Expect::refused},
        {"99999999999999999999", Expect::refused},
        {"100000000000000000000", Expect::refused},
        {"184467440737095516150", Expect::refused},
        {"00", Expect::refused},
        {"01", Expect::refused},
        {"-1", Expect::refused},
        {"-0", Expect::refused},
        {"1.0", Expect::refused},
        {"1e3", Expect::refused},
        {"1E3", Expect::refused},
        {"", Expect::refused},
        {"x", Expect::refused},
    };
    for (const auto& c : cases) {
        // The patterns differ in what follows the number: a brace, a comma with more members, or a
        // space. A count must be judged alike before each of them.
        for (const std::string_view pattern : {
                 R"({"backends": [{"url": "u", "healthy": true, "active_requests": @}]})",
                 R"({"backends":[{"url":"u","healthy":true,"active_requests":@}]})",
                 R"({"backends":[{"active_requests":@,"url":"u","healthy":true}]})",
                 R"({"backends":[{"url":"u","healthy":true,"active_requests":@ }]})",
             }) {
            check_scan(replaced(pattern, c.count), c.expect);
        }
    }
}

// Entries in the usual shape, near it, or that only start like it.
TEST(StatusDocumentScan, ReadsEntriesWhateverTheirShape) {
    // The members without their braces, so that the cases can add different closings and
    // separators around them.
    const std::string_view usual = R"("url": "u", "healthy": true, "active_requests": 1)";
    // `active_requestsx` and `urls` begin like known names but are unknown, so names must be
    // compared in full. A repeated member is refused even when both values agree. Spaces may
    // follow the final brace, but a second brace may not.
    struct {
        std::string body;
        Expect expect;
    } const cases[] = {
        {R"({"backends": [{)" + std::string(usual) + R"(}, {)" + std::string(usual) + "}]}", Expect::scanned},
        {R"({"backends":[{)" + std::string(usual) + "},{" + std::string(usual) + "} ,{" + std::string(usual) +
             "}\n,\n{" + std::string(usual) + "}]}",
         Expect::scanned},
        {R"({"backends": [{"url": "u","healthy":true, "active_requests":1}]})", Expect::scanned},
        {R"({"backends": [{"url":"u", "healthy": false, "active_requests": 1}]})", Expect::scanned},
        {R"({"backends": [{ "url": "u", "healthy": true, "active_requests": 1 }]})", Expect::scanned},
        {R"({"backends": [{"url" : "u", "healthy" :true, "active_requests"  :  1}]})", Expect::scanned},
        {R"({"backends": [{"url": "u", "healthy": true, "active_requests": 1, "model": "m", "q": {"w": 0}}]})",
         Expect::scanned},
        {R"({"backends": [{"url": "u", "healthy": true, "active_requestsx": 1, "active_requests": 2}]})",
         Expect::scanned},
        {R"({"backends": [{"urls": "u", "url": "v", "healthy": true, "active_requests": 1}]})", Expect::scanned},
        {R"({"backends": [{"url": "u", "healthy": true, "active_requests": 1, "url": "v"}]})", Expect::refused},
        {R"({"backends": [{"url": "u", "healthy": true, "active_requests": 1, "healthy": false}]})", Expect::refused},
        {R"({"backends": [{"url": "u", "healthy": true, "active_requests": 1, "active_requests": 1}]})",
         Expect::refused},
        {R"({"backends": [{"url": "u", "healthy": truex, "active_requests": 1}]})", Expect::refused},
        {R"({"backends": [{"url": "u", "healthy": tru, "active_requests": 1}]})", Expect::refused},
        {R"({"backends": [{"url": "u", "healthy": fals, "active_requests": 1}]})", Expect::refused},
        {R"({"backends": [{"url": "u", "healthy": null, "active_requests": 1}]})", Expect::refused},
        {R"({"backends": [{"url": "u", "healthy": true, "active_requests": 1,}]})", Expect::refused},
        {R"({"backends": [{"url": "u", "healthy": true, "active_requests": 1}, ]})", Expect::refused},
        {R"({"backends": [{"url": "u", "healthy": true, "active_requests": 1} {"url": "v"}]})", Expect::refused},
        {R"({"backends": [{"url": "u", "healthy": true}]})", Expect::refused},
        {R"({"backends": [{"url": 1, "healthy": true, "active_requests": 1}]})", Expect::refused},
        {R"({"backends": [{}]})", Expect::refused},
        {R"({"backends": [{"url": "u", "healthy": true, "active_requests": 1}]}})", Expect::refused},
        {R"({"backends": [{"url": "u", "healthy": true, "active_requests": 1}]} )", Expect::scanned},
    };
    for (const auto& c : cases) check_scan(c.body, c.expect);
}

}  // namespace
}  // namespace ostrel
