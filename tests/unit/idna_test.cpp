#include "core/idna.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/url.hpp"

namespace ostrel {
namespace {

constexpr const char* refused = nullptr;

struct Case {
    const char* host;    // UTF-8
    const char* expect;  // the ASCII form, or refused
};

void expect_cases(std::initializer_list<Case> cases, idna::Checks checks = {}) {
    for (const auto& c : cases) {
        const auto got = idna::domain_to_ascii(c.host, checks);
        if (c.expect == refused) {
            EXPECT_EQ(got, std::nullopt) << "host: " << c.host;
        } else {
            EXPECT_EQ(got, std::optional<std::string>(c.expect)) << "host: " << c.host;
        }
    }
}

// The router addresses whose hosts the two operating systems' IDNA mapped
// otherwise, through the request-URL parser as a poll uses it.
TEST(Idna, RouterAddressesMapAsTheUrlStandardSays) {
    const struct {
        const char* address;
        const char* expect;
    } cases[] = {
        // Deviation characters stay themselves (no transitional "ss", "σ").
        {"http://fa\xC3\x9F.de", "ok http://xn--fa-hia.de/router/status"},
        {"http://Stra\xC3\x9F" "e.example", "ok http://xn--strae-oqa.example/router/status"},
        {"http://FA\xE1\xBA\x9E.de", "ok http://xn--fa-hia.de/router/status"},
        {"http://\xCF\x82.example", "ok http://xn--3xa.example/router/status"},
        // Joiners outside their contexts, and the Bidi rule.
        {"http://a\xE2\x80\x8D" "b.example", "unparsable"},
        {"http://a\xE2\x80\x8C" "b.example", "unparsable"},
        {"http://\xD9\xA3\xD9\xA1" "a.example", "unparsable"},
        // Symbols, and hyphens anywhere.
        {"http://\xE2\x98\x83.net", "ok http://xn--n3h.net/router/status"},
        {"http://i\xE2\x9D\xA4.ws", "ok http://xn--i-7iq.ws/router/status"},
        {"http://ab--c\xC3\xA9.example", "ok http://xn--ab--c-fsa.example/router/status"},
        {"http://-\xC3\xA9.example", "ok http://xn----bga.example/router/status"},
        {"http://\xC3\xA9-.example", "ok http://xn----9fa.example/router/status"},
        // A-labels that decode to ASCII only, or to another "xn--" label.
        {"http://xn--ASCII-.example", "unparsable"},
        {"http://xn--xn--a--gua.pt", "unparsable"},
    };
    for (const auto& c : cases) {
        const auto url = parse_request_url(std::string(c.address) + "/router/status");
        const std::string got = url.kind == RequestUrl::Kind::ok ? "ok " + url.serialized
                                : url.kind == RequestUrl::Kind::unparsable ? "unparsable"
                                                                           : "not-http";
        EXPECT_EQ(got, c.expect) << "address: " << c.address;
    }
}

TEST(Idna, MapsNormalisesAndEncodes) {
    expect_cases({
        {"EXAMPLE.Com", "example.com"},                    // ASCII: lower-cased only
        {"\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3.com", "abc.com"},  // full-width letters are mapped
        {"a\xC2\xAD" "b.com", "ab.com"},                   // U+00AD soft hyphen is ignored
        {"a\xE3\x80\x82\xC3\xA9", "a.xn--9ca"},            // U+3002 separates labels
        {"a..\xC3\xA9", "a..xn--9ca"},                     // empty labels stay
        {"\xC3\xA9.", "xn--9ca."},
        {"e\xCC\x81", "xn--9ca"},                          // NFC composes e + U+0301
        {"\xE1\x84\x80\xE1\x85\xA1", "xn--o39a"},          // and Hangul jamo
        {"a\xCC\x87\xCC\xA3", "xn--rsa542l"},              // marks in canonical order
        {"a\xCC\xA3\xCC\x87", "xn--rsa542l"},
        // Punycode (RFC 3492's samples; its upper-case B is mapped first).
        {"\xE4\xBB\x96\xE4\xBB\xAC\xE4\xB8\xBA\xE4\xBB\x80\xE4\xB9\x88\xE4\xB8\x8D\xE8\xAF\xB4\xE4\xB8\xAD\xE6\x96\x87",
         "xn--ihqwcrb4cv8a8dqg056pqjye"},
        {"3\xE5\xB9\xB4" "B\xE7\xB5\x84\xE9\x87\x91\xE5\x85\xAB\xE5\x85\x88\xE7\x94\x9F", "xn--3b-ww4c5e180e575a65lsy2b"},
        {"xn--\xE2\x98\x83", refused},
        // No DNS length limit.
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         "xn--9caaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        // Disallowed: U+FFFD (an undecodable byte), a line separator, a
        // leading combining mark; and input that is not UTF-8.
        {"\xEF\xBF\xBD.com", refused},
        {"a\xE2\x80\xA8" "b", refused},
        {"\xCC\x81" "a", refused},
        {"a\xC3", refused},
    });
}

TEST(Idna, ChecksALabelsAndKeepsThem) {
    expect_cases({
        {"xn--bcher-kva.de", "xn--bcher-kva.de"},
        {"XN--ZCA", "xn--zca"},
        {"xn--ls8h", "xn--ls8h"},
        {"xn--", refused},                 // decodes to nothing
        {"xn--.com", refused},
        {"xn--a", refused},                // decodes to U+0080, disallowed
        {"xn--99999999999", refused},      // overflows
        {"xn--e-xbb", refused},            // e + U+0301: not NFC
        {"xn--7ba", refused},              // U+00C4: mapping would have changed it
        {"xn--a-wbb", refused},            // starts with a combining mark
        {"xn--a.-cja", refused},           // holds a dot
        {"xn--a-ecp.ru", refused},
    });
}

// An A-label stands for a label beyond ASCII: one that decodes to ASCII only
// fails, however it is written.
TEST(Idna, ALabelOfAsciiOnlyFails) {
    expect_cases({
        {"xn--a-", refused},
        {"xn--ASCII-", refused},
        {"xn--ascii-.com", refused},
        {"a.xn--1-", refused},
        {"xn--zca", "xn--zca"},  // U+00DF: one beyond ASCII is enough
        {"xn--ab-.xn--zca", refused},
    });
}

// Without CheckHyphens no label may begin with "xn--", so neither may a
// decoded one; "xn-" or an "xn--" further in is fine.
TEST(Idna, DecodedLabelMayNotBeginWithXnDashDash) {
    // clang-format off
    expect_cases({
        {"xn--xn--a--gua.pt", refused},    // "xn--a-" U+00E4
        {"xn--xn---ooa", refused},         // "xn--" U+00E4
        {"XN--XN---OOA", refused},
        {"xn--xn--sla", "xn--xn--sla"},    // "xn-" U+00E4
        {"xn--xn---koa", "xn--xn---koa"},  // U+00E4 "xn--"
        {"\xC3\xA4xn--", "xn--xn---koa"},
        {"xn--\xC3\xA4", refused},         // an "xn--" label beyond ASCII is no A-label
    });
    // clang-format on
}

// What Unicode 15.1 and 16.0 changed in the IDNA mapping table.
TEST(Idna, MapsAsUnicode16Says) {
    // clang-format off
    expect_cases({
        // U+1E9E capital sharp s is mapped to U+00DF, not to "ss".
        {"FA\xE1\xBA\x9E.de", "xn--fa-hia.de"},
        {"\xE1\xBA\x9E", "xn--zca"},
        // Georgian capitals U+10A0..U+10C5 are mapped to their small letters,
        // as U+10C7 and U+10CD already were; U+10C6 is unassigned.
        {"\xE1\x82\xA0", "xn--rkj"},
        {"\xE1\x83\x85", "xn--tlj"},
        {"\xE1\x83\x87", "xn--vlj"},
        {"\xE1\x83\x8D", "xn--1lj"},
        {"\xE1\x83\x86", refused},
        // Hangul fillers, a Khmer vowel and a musical format character are ignored.
        {"a\xE1\x85\x9F" "b", "ab"},      // U+115F
        {"a\xE1\x85\xA0" "b", "ab"},      // U+1160
        {"a\xEF\xBE\xA0" "b", "ab"},      // U+FFA0
        {"a\xE1\x9E\xB4" "b", "ab"},      // U+17B4
        {"a\xF0\x9D\x85\xB5" "b", "ab"},  // U+1D175
        // Capitals that were disallowed are mapped: U+04C0, U+2132, U+2183.
        {"\xD3\x80", "xn--s5a"},
        {"\xE2\x84\xB2", "xn--73g"},
        {"\xE2\x86\x83", "xn--r5g"},
        // Five CJK compatibility ideographs are mapped to their corrected forms.
        {"\xF0\xAF\xA1\xA8", "xn--snl"},   // U+2F868 -> U+36FC
        {"\xF0\xAF\xA1\xB4", "xn--u2t"},   // U+2F874 -> U+5F53
        {"\xF0\xAF\xA4\x9F", "xn--hb5j"},  // U+2F91F -> U+243AB
        {"\xF0\xAF\xA5\x9F", "xn--ruz"},   // U+2F95F -> U+7AEE
        {"\xF0\xAF\xA6\xBF", "xn--gro"},   // U+2F9BF -> U+45D7
    });
    // clang-format on
}

TEST(Idna, JoinersOnlyInTheirContexts) {
    expect_cases({
        {"\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8C", "xn--11b6iv14e"},  // U+200C after a virama
        {"\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D", "xn--11b6iy14e"},  // U+200D after a virama
        {"\xD8\xA8\xE2\x80\x8C\xD8\xA8", "xn--ngba799q"},            // U+200C between dual-joining letters
        {"\xD8\xA8\xD9\x8B\xE2\x80\x8C\xD8\xA8", "xn--ngba8ho06i"},  // a transparent mark between
        {"\xDF\x8A\xE2\x80\x8C\xDC\x90", "xn--9mb58a441d"},            // NKo A (dual) and Syriac Alaph (right)
        {"\xD8\xA8\xE2\x80\x8C", refused},                           // nothing joins on the right
        {"\xE2\x80\x8C\xD8\xA8", refused},
        {"\xD8\xA8\xE2\x80\x8D\xD8\xA8", refused},                   // U+200D needs a virama
    });
    // Switched off, for comparing with implementations that check less.
    expect_cases({{"a\xE2\x80\x8D" "b", "xn--ab-m1t"}}, {.bidi = true, .joiners = false});
}

TEST(Idna, BidiRuleHoldsEveryLabelOfARightToLeftName) {
    expect_cases({
        {"\xD7\x90" "1", "xn--1-zhc"},                     // R then EN
        {"\xD7\x90\xD6\xB0", "xn--7cb7d"},                 // ends in a mark after R
        {"\xD7\x90\xD9\xA1", "xn--4db40a"},                // R then AN
        {"ab.\xD7\x90\xD7\x91", "ab.xn--4dbc"},
        {"\xD7\x90" "a", refused},                         // L inside a right-to-left label
        {"\xD7\x90\xD9\xA1" "1", refused},                 // AN and EN together
        {"\xD9\xA1", refused},                             // starts with AN
        // Left-to-right labels of a name with right-to-left text: a first
        // character that is no letter, or a last one that is neither a
        // letter nor a digit, breaks the rule wherever the label stands.
        {"1.\xD7\xA9", refused},
        {"a-.\xD7\x90", refused},
        {"a\xD7\x90", refused},
    });
    expect_cases({{"1.\xD7\xA9", "1.xn--ueb"}, {"\xD9\xA1", "xn--9hb"}}, {.bidi = false, .joiners = true});
}

TEST(Idna, TablesNameTheirUnicodeVersion) { EXPECT_EQ(idna::unicode_version(), "16.0.0"); }

}  // namespace
}  // namespace ostrel
