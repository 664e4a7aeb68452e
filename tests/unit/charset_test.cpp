/*
 * Checks the path from a Content-Type header and raw body bytes to UTF-8 text. A label is looked
 * up in a table, a header is parsed for its charset, and the body is decoded by the result unless
 * a byte order mark at its start decides instead. A shared helper runs the borrowing and the
 * owning entry point on the same input, so the two cannot drift apart unnoticed. Multi-byte
 * encodings go to a converter passed in as an argument, which one test replaces with stubs. The
 * last test covers cutting text to an excerpt.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "core/charset.hpp"
#include "core/charset_tables.hpp"
#include "core/legacy_decoders.hpp"
#include "core/text.hpp"

namespace ostrel {
namespace {

using namespace std::string_literals;

std::string utf8(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

const std::string fffd = "\uFFFD";

// Both ways in: the body borrowed, and the body handed over.
std::string decode(std::optional<std::string_view> content_type, std::string_view body) {
    // EXPECT and not ASSERT, as googletest's fatal checks cannot stand in a function that returns
    // a value. The second call gets its own copy of the body, so both start from the same bytes.
    std::string text = decode_body(content_type, body, decode_multi_byte);
    EXPECT_EQ(decode_owned_body(content_type, std::string(body), decode_multi_byte), text) << body;
    return text;
}

// The label goes in unquoted, so one with a space or a quote in it would make the header
// malformed, and the default, utf-8, would apply.
std::string with_charset(std::string_view label) { return "text/plain; charset=" + std::string(label); }

TEST(EncodingForLabel, FollowsTheLabelTable) {
    // The row with a NUL needs the s suffix to keep that byte: the label is six bytes long and
    // must not pass for utf-8. U+0130 is the dotted capital I, which some lower-casing turns into
    // a plain i; the lookup must not.
    const struct {
        std::string label;
        std::optional<std::string_view> encoding;
    } cases[] = {
        {"utf-8", "utf-8"},
        {"UTF8", "utf-8"},
        {" \t\n\f\rUnicode-1-1-UTF-8\r\n ", "utf-8"},
        {"latin1", "windows-1252"},
        {"ISO-8859-1", "windows-1252"},
        {"us-ascii", "windows-1252"},
        {"iso-8859-9", "windows-1254"},
        {"utf-16", "utf-16le"},
        {"UnicodeFFFE", "utf-16be"},
        {"koi8-ru", "koi8-u"},
        {"x-mac-ukrainian", "x-mac-cyrillic"},
        {"logical", "iso-8859-8-i"},
        {"gb2312", "gbk"},
        {"windows-31j", "shift_jis"},
        {"windows-949", "euc-kr"},
        {"hz-gb-2312", "replacement"},
        {"replacement", "replacement"},
        {"x-user-defined", "x-user-defined"},
        {"", std::nullopt},
        {"utf-7", std::nullopt},
        {"utf 8", std::nullopt},
        {"\vutf-8", std::nullopt},  // vertical tab is not ASCII white space
        {"utf-8\0"s, std::nullopt},
        {"latin1x", std::nullopt},
        {"LAT\u0130N1", std::nullopt},  // only ASCII letters fold
    };
    for (const auto& c : cases) EXPECT_EQ(encoding_for_label(c.label), c.encoding) << c.label;
}

TEST(EncodingForLabel, FindsEveryLabelOfTheTableInAnyCase) {
    // Also proves the table sorted and lower case, which the lookup relies on.
    const auto labels = charset_tables::labels();
    // Pins the table's size, so an entry lost or added by accident shows even when all the others
    // still resolve.
    EXPECT_EQ(labels.size(), 228u);
    for (const auto& entry : labels) {
        std::string upper(entry.label);
        for (char& ch : upper) ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
        EXPECT_EQ(encoding_for_label(upper), entry.encoding) << entry.label;
    }
}

TEST(EncodingForContentType, TakesTheCharsetOfAWellFormedMediaType) {
    // A fault anywhere drops the whole header, even a good charset before it, as in
    // "charset=ibm866; broken". Of two charsets the first counts, and one trailing semicolon is
    // accepted where two are not.
    const struct {
        std::optional<std::string> header;
        std::string_view encoding;
    } cases[] = {
        {std::nullopt, "utf-8"},
        {"application/json", "utf-8"},
        {"text/plain;", "utf-8"},
        {"text/plain; charset=ibm866", "ibm866"},
        {"text/plain;charset=ibm866", "ibm866"},
        {"text/plain;   charset=ibm866", "ibm866"},
        {"TEXT/Plain; CharSet=IBM866", "ibm866"},
        {"text/plain; format=flowed; charset=ibm866; delsp=yes", "ibm866"},
        {"text/plain; charset=ibm866; charset=koi8-r", "ibm866"},
        {"text/plain; charset=\"koi8-r\"", "koi8-r"},
        {"text/plain; charset=\"koi8-r\" ; a=b", "koi8-r"},
        {"text/plain; charset=\" koi8-r \"", "koi8-r"},  // label white space
        {"text/plain; charset=utf-16", "utf-16le"},
        {"text/plain; charset=latin1", "windows-1252"},
        {"application/json; charset=utf-7", "utf-8"},  // unknown label
        {"text/plain; charset=", "utf-8"},
        {"text/plain; charset=\"\"", "utf-8"},
        // A tab passes as header text; around the value it is mere padding,
        // inside the media type it breaks it.
        {" \ttext/plain; charset=ibm866\t ", "ibm866"},
        {"text/plain;\tcharset=ibm866", "utf-8"},
        // Bytes outside printable ASCII make the whole header unreadable.
        {"text/plain; charset=ibm866; x=\xC3\xA9", "utf-8"},
        {"text/plain; charset=\"ibm866\xC3\xA9\"", "utf-8"},
        {"text/plain; charset=ibm866; x=\"\x01\"", "utf-8"},
        {"text/plain; charset=ibm866\x7F", "utf-8"},
        // Not a media type.
        {"", "utf-8"},
        {"text; charset=ibm866", "utf-8"},
        {"/plain; charset=ibm866", "utf-8"},
        {"text/; charset=ibm866", "utf-8"},
        {"text /plain; charset=ibm866", "utf-8"},
        {"text/plain ; charset=ibm866", "utf-8"},
        {"text/plain;; charset=ibm866", "utf-8"},
        {"text/plain; charset =ibm866", "utf-8"},
        {"text/plain; =ibm866", "utf-8"},
        {"text/plain; charset", "utf-8"},
        {"text/plain; charset=ibm 866", "utf-8"},
        {"text/plain; charset=ibm866;;", "utf-8"},
        {"text/plain; charset=ibm866; broken", "utf-8"},
        {"text/plain; charset=ibm\"866\"", "utf-8"},
        {"text/plain; charset=\"ibm866", "utf-8"},
        {"text/plain; charset=\"ibm866\" x", "utf-8"},
        {"text/plain; charset=\"ibm\\\"866\"", "utf-8"},  // no backslash escapes
    };
    for (const auto& c : cases) {
        const std::optional<std::string_view> header = c.header;
        EXPECT_EQ(encoding_for_content_type(header), c.encoding) << (c.header ? *c.header : "(absent)");
    }
}

TEST(DecodeBody, ByteOrderMarkWinsAndIsDropped) {
    // Some literals are split after the mark because a hex escape takes in every hex digit that
    // follows: \xBFcaf would be read as one number. In the row with half a UTF-8 mark, EF BB is a
    // single little-endian unit, low byte first, so 0xBBEF.
    const struct {
        std::optional<std::string> header;
        std::string body, text;
    } cases[] = {
        {with_charset("windows-1252"), "\xEF\xBB\xBF" "caf\xC3\xA9", "caf\u00E9"},
        {with_charset("utf-16be"), "\xFF\xFE" "h\0i\0"s, "hi"},
        {std::nullopt, "\xFE\xFF" "\0h\0i"s, "hi"},
        {"application/json", "\xFF\xFE" "{\0}\0"s, "{}"},
        {with_charset("iso-2022-kr"), "\xEF\xBB\xBF" "ok", "ok"},  // even over "replacement"
        {with_charset("utf-16le"), "\xEF\xBB\xBF", ""},
        {std::nullopt, "\xEF\xBB\xBF\xEF\xBB\xBF", "\uFEFF"},  // one mark only
        {std::nullopt, "a\xEF\xBB\xBF", "a\uFEFF"},              // only at the very start
        {with_charset("utf-16le"), "\xEF\xBB", utf8(0xBBEF)},  // half a UTF-8 mark
        {with_charset("windows-1252"), "\xFF", "\u00FF"},  // half a mark is text
    };
    for (const auto& c : cases) {
        const std::optional<std::string_view> header = c.header;
        EXPECT_EQ(decode(header, c.body), c.text) << c.body;
    }
}

TEST(DecodeBody, Utf16ReplacesLoneSurrogatesAndAnOddByte) {
    // Little-endian units; the big-endian run swaps each pair.
    const struct {
        // The '=' is byte 3D, so "=\xD8" is the lead unit D83D. With the trail DE00 it gives
        // 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600.
        std::string bytes, text;
    } cases[] = {
        {"", ""},
        {"A\0"s, "A"},
        {"=\xD8\x00\xDE"s, "\U0001F600"},
        {"=\xD8" "A\0"s, fffd + "A"},                    // lead, then no trail
        {"\x00\xDE" "A\0"s, fffd + "A"},                 // trail alone
        {"=\xD8=\xD8\x00\xDE"s, fffd + "\U0001F600"},   // the second lead pairs up
        {"A\0" "=\xD8"s, "A" + fffd},                    // lead at the end
        {"A\0B"s, "A" + fffd},                           // odd byte at the end
        {"=\xD8" "B"s, fffd},                            // both at the end: one U+FFFD
        {"\x00\xD8\x00\xDC\xFF\xDB\xFF\xDF"s, "\U00010000\U0010FFFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(with_charset("utf-16le"), c.bytes), c.text);
        std::string swapped = c.bytes;
        // Swaps whole pairs only: the test i + 1 < size leaves an odd last byte in place and does
        // nothing on an empty string. So 41 00 42 becomes 00 41 42, with the same text expected.
        for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
        EXPECT_EQ(decode(with_charset("utf-16be"), swapped), c.text);
    }
}

TEST(DecodeBody, Windows1252MatchesTheStandardByteForByte) {
    // Bytes 0x80-0x9F; every other byte is its own code point.
    const char32_t c1[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    for (const char* label : {"windows-1252", "iso-8859-1", "us-ascii"}) {
        for (int b = 0; b < 256; ++b) {
            // Byte 0x80 takes index 0, the euro sign, and 0x81 takes index 1, which holds 0x0081
            // again. From 0xA0 on, a byte stands for itself.
            const char32_t expected = (b >= 0x80 && b < 0xA0) ? c1[b - 0x80] : static_cast<char32_t>(b);
            EXPECT_EQ(decode(with_charset(label), std::string(1, static_cast<char>(b))), utf8(expected))
                << label << " byte " << b;
        }
    }
}

TEST(DecodeBody, SingleByteEncodingsFollowTheStandardWhereLibrariesDiffer) {
    // Rows with 0xFFFD are bytes for which the encoding has no character. By contrast, 0x98 in
    // windows-1251 and 0x85 in iso-8859-16 pass through to the code point of the same number.
    const struct {
        std::string_view label;
        unsigned char byte;
        char32_t code_point;
    } cases[] = {
        {"koi8-u", 0xAE, 0x045E},       {"koi8-u", 0xBE, 0x040E},   {"koi8-r", 0xAE, 0x255D},
        {"windows-1255", 0xCA, 0x05BA}, {"windows-1253", 0xAA, 0xFFFD},
        {"windows-874", 0xDB, 0xFFFD},  {"windows-874", 0xFF, 0xFFFD}, {"windows-874", 0xDF, 0x0E3F},
        {"iso-8859-16", 0xA4, 0x20AC},  {"iso-8859-16", 0xFE, 0x021B}, {"iso-8859-16", 0x85, 0x0085},
        {"iso-8859-8", 0xFD, 0x200E},   {"iso-8859-8-i", 0xBF, 0xFFFD}, {"iso-8859-6", 0xA1, 0xFFFD},
        {"macintosh", 0xDB, 0x20AC},    {"x-mac-cyrillic", 0xFF, 0x20AC}, {"ibm866", 0xFF, 0x00A0},
        {"windows-1251", 0x98, 0x0098}, {"windows-1257", 0xA1, 0xFFFD}, {"windows-1258", 0xFE, 0x20AB},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(with_charset(c.label), "A"s + static_cast<char>(c.byte)), "A" + utf8(c.code_point))
            << c.label << " byte " << int{c.byte};
    }
}

// The marks in the malformed UTF-8 line add up so: F0 9F 98 is one cut-off sequence and gives one,
// before the A. After it, C0 and AF give one each and ED A0 80, an encoded surrogate, gives one
// per byte, five in all.
TEST(DecodeBody, ReplacementUserDefinedAndMalformedUtf8) {
    EXPECT_EQ(decode(with_charset("iso-2022-kr"), "{\"backends\":[]}"), fffd);
    EXPECT_EQ(decode(with_charset("replacement"), ""), "");
    // Bytes from 0x80 up map to 0xF780 plus their distance from 0x80, so 0xFF gives 0xF7FF.
    EXPECT_EQ(decode(with_charset("x-user-defined"), "A\x80\xFF"), "A\uF780\uF7FF");
    // UTF-8, the default, replaces each maximal invalid subpart once.
    EXPECT_EQ(decode(std::nullopt, "\xF0\x9F\x98" "A\xC0\xAF\xED\xA0\x80"), fffd + "A" + fffd + fffd + fffd + fffd + fffd);
    EXPECT_EQ(decode(with_charset("utf-7"), "\xE2\x82\xAC\xFF"), "\u20AC" + fffd);
}

TEST(DecodeBody, LegacyEncodingsGoThroughThePlatformConverter) {
    // In the shift_jis row the second byte of 96 7B is also the ASCII code of an opening brace, so
    // it must be taken together with its lead byte. B1 is a character of one byte.
    const struct {
        std::string_view label;
        std::string bytes, text;
    } cases[] = {
        {"shift_jis", "{\"a\":\"\x93\xFA\x96\x7B\x8C\xEA\xB1\"}", "{\"a\":\"\u65E5\u672C\u8A9E\uFF71\"}"},
        {"euc-kr", "\xC7\xD1\xB1\xB9", "\uD55C\uAD6D"},
        {"gbk", "\xD6\xD0\xCE\xC4", "\u4E2D\u6587"},
        {"gb18030", "\xB1\xB1\xBE\xA9", "\u5317\u4EAC"},
        {"big5", "\xA4\xA4\xA4\xE5", "\u4E2D\u6587"},
        {"euc-jp", "\xC6\xFC\xCB\xDC", "\u65E5\u672C"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(with_charset(c.label), c.bytes), c.text) << c.label;
}

TEST(DecodeBody, LegacyConverterGetsTheEncodingNameAndCannotBreakTheText) {
    // Returns the encoding name as the text, so the result shows what decode_body handed over: the
    // table's name shift_jis, not the header's label x-sjis. The stubs go to decode_body directly,
    // as the decode helper has its converter built in.
    const LegacyDecoder echo_name = [](std::string_view encoding, std::string_view) {
        return std::optional<std::string>(encoding);
    };
    EXPECT_EQ(decode_body(with_charset("x-sjis"), "ab", echo_name), "shift_jis");
    EXPECT_EQ(decode_body(with_charset("chinese"), "ab", echo_name), "gbk");

    const LegacyDecoder broken = [](std::string_view, std::string_view) { return std::optional<std::string>("\xFF"); };
    EXPECT_EQ(decode_body(with_charset("big5"), "ab", broken), fffd);

    const LegacyDecoder missing = [](std::string_view, std::string_view) { return std::optional<std::string>(); };
    EXPECT_EQ(decode_body(with_charset("big5"), "caf\xC3\xA9", missing), "caf\u00E9");  // read as UTF-8
    EXPECT_EQ(decode_body(with_charset("big5"), "caf\xC3\xA9", nullptr), "caf\u00E9");
}

// The scan goes eight ASCII bytes at a time: every sequence, valid or not,
// at every offset from a word's start and with ASCII on both sides.
TEST(DecodeBody, Utf8IsTheSameWhereverASequenceFallsInAWord) {
    const struct {
        std::string bytes, text;
    } sequences[] = {
        {"\xC3\xA9", "\u00E9"},
        {"\xE2\x82\xAC", "\u20AC"},
        {"\xF0\x9F\x98\x80", "\U0001F600"},
        {"\x80", fffd},
        {"\xC3", fffd},
        {"\xE2\x82", fffd},
        {"\xF0\x9F\x98", fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xFF\xC0\xAF", fffd + fffd + fffd},
    };
    for (const auto& seq : sequences) {
        // 0 to 17 puts the sequence at each of the eight offsets, behind up to two full words of
        // ASCII. The tail of 0, 3, 6 or 9 bytes is shorter or longer than a word.
        for (std::size_t before = 0; before <= 17; ++before) {
            for (std::size_t after = 0; after <= 9; after += 3) {
                const std::string ascii_before(before, 'a'), ascii_after(after, 'z');
                EXPECT_EQ(decode(std::nullopt, ascii_before + seq.bytes + ascii_after),
                          ascii_before + seq.text + ascii_after)
                    << before << " " << after;
                const std::string twice = ascii_before + seq.bytes + seq.bytes + ascii_after;
                const bool valid = seq.text.find(fffd) == std::string::npos;
                // The valid prefix ends where the first bad sequence starts. With before = 5 and
                // after = 3, C3 A9 twice is valid for all 12 bytes, while 80 twice stops at 5.
                EXPECT_EQ(valid_utf8_prefix(twice), valid ? twice.size() : before) << before << " " << after;
            }
        }
    }
}

TEST(DecodeBody, AlwaysYieldsValidUtf8) {
    // The seed is fixed, so a failure comes back on the next run. Another standard library may
    // still produce other bytes, as the standard leaves the distribution's method open.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const auto& entry : charset_tables::labels()) {
        for (int round = 0; round < 20; ++round) {
            // Lengths run from 0 to 133 in steps of 7: the empty body first, then odd and even
            // sizes in turn, which matters for encodings that read bytes in pairs.
            std::string body(static_cast<std::size_t>(round * 7), '\0');
            for (char& ch : body) ch = static_cast<char>(byte(random));
            const std::string text = decode(with_charset(entry.label), body);
            ASSERT_TRUE(is_valid_utf8(text)) << entry.label;
        }
    }
}

TEST(Excerpt, KeepsTheFirst100CodePoints) {
    // 150 characters of one to four bytes each.
    std::string text;
    // One round of four characters takes 1 + 2 + 3 + 4 = 10 bytes; 150 characters are 37 rounds
    // and two more, so 373 bytes.
    for (int i = 0; i < 150; ++i) text += (i % 4 == 0) ? "a" : (i % 4 == 1) ? "\u00E9" : (i % 4 == 2) ? "\u20AC" : "\U0001F600";
    ASSERT_EQ(text.size(), 150u / 4 * 10 + 1 + 2);  // 37 full rounds and "a" "é"
    const std::string_view cut = excerpt(text);
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < cut.size(); ++count) next_code_point(cut, pos);
    EXPECT_EQ(count, 100u);
    // 100 characters are 25 rounds of 10 bytes: the limit counts code points and not bytes.
    EXPECT_EQ(cut.size(), 25u * 10);
    EXPECT_TRUE(text.starts_with(cut));

    EXPECT_EQ(excerpt(""), "");
    EXPECT_EQ(excerpt("Not found\r\n\t\x01"), "Not found\r\n\t\x01");
    const std::string hundred(100, 'x');
    EXPECT_EQ(excerpt(hundred + "y"), hundred);
}

}  // namespace
}  // namespace ostrel
