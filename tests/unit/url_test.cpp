#include "core/url.hpp"

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "reference_vectors.hpp"

namespace ostrel {
namespace {

using Kind = RequestUrl::Kind;

// The wording must equal the vectors' "expect" member to the letter, since results are compared as
// whole strings.
std::string describe(const RequestUrl& r) {
    switch (r.kind) {
    case Kind::ok: return "ok " + r.serialized;
    case Kind::unparsable: return "unparsable";
    case Kind::not_http: return "no-host-or-scheme " + r.serialized;
    }
    // Reached only by a kind the switch does not name; no table below expects "?", so such a
    // result fails.
    return "?";
}

TEST(RequestUrl, MatchesEveryReferenceVector) {
    const auto lines = vectors::reference_lines("request-url.jsonl");
    int cases = 0;
    for (const std::string& line : lines) {
        const auto base = vectors::json_string_member(line, "base");
        const auto request_url = vectors::json_string_member(line, "request_url");
        const auto expect = vectors::json_string_member(line, "expect");
        // Stops at the first incomplete line, because the optionals are dereferenced below.
        ASSERT_TRUE(base && request_url && expect) << line;
        ++cases;
        // base takes no part in parsing; it only helps to find the failing vector.
        EXPECT_EQ(describe(parse_request_url(*request_url)), *expect) << "base: " << *base;
    }
    // Without the count, an empty or shortened vector file would pass, as the loop would simply
    // check less. Adding or removing vectors means changing this number.
    EXPECT_EQ(cases, 219);
}

struct Case {
    const char* input;
    const char* expect;  // as the vectors write it
};

void expect_cases(std::initializer_list<Case> cases) {
    // A failure is reported at this line for every table, so the input is printed to tell the rows
    // apart. EXPECT lets the remaining rows run.
    for (const auto& c : cases) EXPECT_EQ(describe(parse_request_url(c.input)), c.expect) << "input: " << c.input;
}

TEST(RequestUrl, PercentEncodesEachComponentWithItsOwnSet) {
    expect_cases({
        // ' is encoded in the query of special schemes only.
        {"http://h/?a'b\"c<d>e`f", "ok http://h/?a%27b%22c%3Cd%3Ee`f"},
        {"git+ssh://h/?a'b\"c", "no-host-or-scheme git+ssh://h/?a'b%22c"},
        {"http://h/^{}|`\"<>", "ok http://h/%5E%7B%7D|%60%22%3C%3E"},
        {"http://h/#a`b#c d{}", "ok http://h/#a%60b#c%20d{}"},
        {"http://h/?\xC3\xA4#\xC3\xA4", "ok http://h/?%C3%A4#%C3%A4"},
        // Opaque paths encode only controls and non-ASCII.
        {"h:a \"{}\x7F", "no-host-or-scheme h:a \"{}%7F"},
        // Invalid UTF-8 is read as U+FFFD.
        {"http://h/\xFF", "ok http://h/%EF%BF%BD"},
        // Existing escapes are kept as they are, in any case.
        {"http://h/%7e%7E?%41", "ok http://h/%7e%7E?%41"},
    });
}

// ^ is in the path set, special or not; the query, the fragment and an
// opaque path keep it.
TEST(RequestUrl, EncodesCaretInPathsOnly) {
    expect_cases({
        {"http://h/a^b", "ok http://h/a%5Eb"},
        {"http://h/^/%5E/%5e", "ok http://h/%5E/%5E/%5e"},
        {"x://h/a^b", "no-host-or-scheme x://h/a%5Eb"},
        {"x:/a^b", "no-host-or-scheme x:/a%5Eb"},
        {"file:///C:/a^b", "no-host-or-scheme file:///C:/a%5Eb"},
        {"http://h/?a^b#c^d", "ok http://h/?a^b#c^d"},
        {"x:a^b", "no-host-or-scheme x:a^b"},
    });
}

// An opaque path never ends in a bare space: the one right before "?" or
// "#" is "%20", every other stays.
TEST(RequestUrl, OpaquePathEndsInNoBareSpace) {
    expect_cases({
        {"non-special:opaque  ?hi", "no-host-or-scheme non-special:opaque %20?hi"},
        {"non-special:opaque  #hi", "no-host-or-scheme non-special:opaque %20#hi"},
        {"non-special:opaque ?hi #x", "no-host-or-scheme non-special:opaque%20?hi%20#x"},
        {"non-special:a b?c", "no-host-or-scheme non-special:a b?c"},
        {"non-special:a \t?c", "no-host-or-scheme non-special:a%20?c"},  // the tab goes first
        {"non-special: ?c", "no-host-or-scheme non-special:%20?c"},
        {"non-special:a  ", "no-host-or-scheme non-special:a"},  // stripped with the input's end
        {"x://h/a ?b", "no-host-or-scheme x://h/a%20?b"},        // a path of segments encodes every space
    });
}

// The last '@' ends the userinfo and the first ':' in it ends the user name, so "p@ss" becomes
// p%40ss and "p:q" becomes p%3Aq. An empty password loses its colon, while an empty user name
// keeps it.
TEST(RequestUrl, SplitsAndEncodesUserinfo) {
    expect_cases({
        {"http://a b:p@ss@h", "ok http://a%20b:p%40ss@h/"},
        {"http://u:p:q@h", "ok http://u:p%3Aq@h/"},
        {"http://:p@h", "ok http://:p@h/"},
        {"http://u:@h", "ok http://u@h/"},
        {"http://u;=[]^|@h", "ok http://u%3B%3D%5B%5D%5E%7C@h/"},
        {"http://u@", "unparsable"},
        {"http://u@:80", "unparsable"},
    });
}

TEST(RequestUrl, ParsesAndCompressesIpv6) {
    expect_cases({
        {"http://[1:0:0:2:0:0:0:3]", "ok http://[1:0:0:2::3]/"},  // the longest zero run
        {"http://[1:0:0:2:0:0:3:4]", "ok http://[1::2:0:0:3:4]/"},  // the first of equal runs
        {"http://[1:0:2:3:4:5:6:7]", "ok http://[1:0:2:3:4:5:6:7]/"},  // one zero stays
        {"http://[::]", "ok http://[::]/"},
        {"http://[1::]", "ok http://[1::]/"},
        {"http://[0001:ABCD::]", "ok http://[1:abcd::]/"},
        {"http://[::1.2.3.4]", "ok http://[::102:304]/"},
        {"http://[1:2:3:4:5:6:7:8:9]", "unparsable"},
        {"http://[1::2::3]", "unparsable"},
        {"http://[:1]", "unparsable"},
        {"http://[1:]", "unparsable"},
        {"http://[12345::]", "unparsable"},
        {"http://[1:2:3:4:5:6:7]", "unparsable"},
        {"http://[::1.2.3]", "unparsable"},
        {"http://[::1.2.3.256]", "unparsable"},
        {"http://[::01.2.3.4]", "unparsable"},
        {"http://[1:2:3:4:5:6:7:1.2.3.4]", "unparsable"},
        {"http://[]", "unparsable"},
        {"http://[::1]x", "unparsable"},
    });
}

// The last number fills all the bytes that remain: in 1.256 it has 24 bits, so 256 gives 0.1.0,
// and 16777216 (2^24) is one too many. A leading 0 means octal and 0x hex, hence 010 is 8 and 0x10
// is 16.
TEST(RequestUrl, ParsesIpv4NumberForms) {
    expect_cases({
        {"http://0x", "ok http://0.0.0.0/"},
        {"http://4294967295", "ok http://255.255.255.255/"},
        {"http://0xFFFFFFFF", "ok http://255.255.255.255/"},
        {"http://4294967296", "unparsable"},
        {"http://99999999999999999999999", "unparsable"},
        {"http://1.2.3.4.", "ok http://1.2.3.4/"},
        {"http://1.256", "ok http://1.0.1.0/"},
        {"http://1.16777216", "unparsable"},
        {"http://00.010.0x10.0", "ok http://0.8.16.0/"},
        {"http://1..2", "unparsable"},
        {"http://h.09", "unparsable"},  // ends in a number, so it must be an address
        {"http://h.0x", "unparsable"},
        {"http://0x.h", "ok http://0x.h/"},
        {"http://1.2.3.0xg", "ok http://1.2.3.0xg/"},
        {"http://%31%32%37.0.0.1", "ok http://127.0.0.1/"},
    });
}

// Decoding comes first, so %2f counts as a '/' inside the domain and is refused. The literal with
// "cher" is split because a hex escape would otherwise swallow the 'c'.
TEST(RequestUrl, ChecksDomainsAfterPercentDecoding) {
    expect_cases({
        {"http://a%2fb", "unparsable"},
        {"http://a%25b", "unparsable"},
        {"http://%ff", "unparsable"},
        {"http://a%7Fb", "unparsable"},
        {"http://XN--BCHER-KVA.de", "ok http://xn--bcher-kva.de/"},
        {"http://B\xC3\xBC" "cher.DE", "ok http://xn--bcher-kva.de/"},
        // A NUL must not cut the domain short on its way through IDNA.
        {"http://xn--nxa%00x/", "unparsable"},
        {"http://\xC3\xBC%00x/", "unparsable"},
        {"file://\xC3\xBC%00/x", "unparsable"},
        // Opaque hosts keep their escapes and allow '%'.
        {"git+ssh://a%2fB/", "no-host-or-scheme git+ssh://a%2fB/"},
        {"git+ssh://a\\b/", "unparsable"},
    });
}

// An encoded dot counts as a dot, so "%2E." removes the segment before it. Backslashes separate
// segments in http but are plain characters in git+ssh. The "/." in h:/.//x keeps x from being
// read back as a host.
TEST(RequestUrl, ResolvesDotSegments) {
    expect_cases({
        {"http://h/a/%2E./b", "ok http://h/b"},
        {"http://h/a/..", "ok http://h/"},
        {"http://h/..", "ok http://h/"},
        {"http://h/a/.", "ok http://h/a/"},
        {"http://h/a/..?q", "ok http://h/?q"},
        {"http://h\\a\\..\\b", "ok http://h/b"},
        // A segment that merely starts with a dot changes nothing for the
        // ones after it (Node's URL keeps these as written).
        {"http://h/x/.@/a/.", "ok http://h/x/.@/a/"},
        {"foo:/x/.@/a/./b/..", "no-host-or-scheme foo:/x/.@/a/"},
        {"fitat:/fxn-/.@/|//.", "no-host-or-scheme fitat:/fxn-/.@/|//"},
        {"git+ssh://h/a\\..\\b", "no-host-or-scheme git+ssh://h/a\\..\\b"},
        // Without a host a path may not start with "//".
        {"h:/..//x", "no-host-or-scheme h:/.//x"},
        {"git+ssh:///x", "no-host-or-scheme git+ssh:///x"},
    });
}

TEST(RequestUrl, StripsSurroundingControlsAndInnerTabsAndNewlines) {
    expect_cases({
        {"\x01 http://h/ \x1F", "ok http://h/"},
        {"ht\ttp://h\r\n/a", "ok http://h/a"},
        {"http://h/a b ", "ok http://h/a%20b"},
    });
}

// A port is judged by its value, not its length, and is dropped when it is the scheme's default.
// git+ssh has no default here, so 22 stays.
TEST(RequestUrl, HandlesPortsAndDefaults) {
    expect_cases({
        {"http://h:0000000000000000000080", "ok http://h/"},
        {"ws://h:80", "no-host-or-scheme ws://h/"},
        {"wss://h:443", "no-host-or-scheme wss://h/"},
        {"ftp://h:21", "no-host-or-scheme ftp://h/"},
        {"git+ssh://h:22", "no-host-or-scheme git+ssh://h:22"},
        {"http://h:1x", "unparsable"},
        {"http://:1", "unparsable"},
    });
}

// A drive letter is never taken for a host, its '|' turns into ':', and ".." cannot climb above
// it.
TEST(RequestUrl, ClassifiesFileUrls) {
    expect_cases({
        {"file://localhost/x", "no-host-or-scheme file:///x"},
        {"file:c:\\x", "no-host-or-scheme file:///c:/x"},
        {"file://c|/x/..", "no-host-or-scheme file:///c:/"},
        {"file:///c:/..", "no-host-or-scheme file:///c:/"},
        {"file://H/x", "no-host-or-scheme file://h/x"},
        {"file://h^/x", "unparsable"},
    });
}

}  // namespace
}  // namespace ostrel
