#include "core/legacy_decoders.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/charset.hpp"
#include "reference_vectors.hpp"

namespace ostrel {
namespace {

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The committed cases: each error where the Standard puts it, bytes given
// back to the stream or consumed, every state of iso-2022-jp, the ends of the
// indexes and of the gb18030 ranges. tests/tools/legacy_charset_diff.mjs
// checks the same file against text-encoding's decoders.
TEST(LegacyDecoders, DecodeEveryCommittedCase) {
    int cases = 0;
    for (const std::string& line : vectors::reference_lines("legacy-charsets.jsonl")) {
        const auto encoding = vectors::json_string_member(line, "encoding");
        const auto hex = vectors::json_string_member(line, "bytes");
        const auto text = vectors::json_string_member(line, "text");
        ASSERT_TRUE(encoding && hex && text) << line;
        ++cases;
        const std::string bytes = from_hex(*hex);
        EXPECT_EQ(decode_multi_byte(*encoding, bytes), *text) << line;
        // The same through a response body with that charset.
        EXPECT_EQ(decode_body("text/plain; charset=" + *encoding, bytes, decode_multi_byte), *text) << line;
    }
    EXPECT_EQ(cases, 63);
}

TEST(LegacyDecoders, DecodeOnlyTheSevenEncodings) {
    for (const char* encoding : {"shift_jis", "euc-jp", "iso-2022-jp", "gbk", "gb18030", "big5", "euc-kr"}) {
        EXPECT_EQ(decode_multi_byte(encoding, ""), "") << encoding;
        EXPECT_EQ(decode_multi_byte(encoding, "{\"a\":1}\n"), "{\"a\":1}\n") << encoding;
    }
    for (const char* encoding : {"utf-8", "windows-1252", "replacement", "x-sjis", "Shift_JIS", ""}) {
        EXPECT_EQ(decode_multi_byte(encoding, "ab"), std::nullopt) << encoding;
    }
}

}  // namespace
}  // namespace ostrel
