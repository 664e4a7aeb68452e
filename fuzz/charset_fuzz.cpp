// Body decoding on arbitrary bytes. The first byte says whether a
// Content-Type header is present; the header runs to the first line feed,
// the body is the rest. Beyond not crashing:
// - the decoded text is always strict UTF-8;
// - a byte-order mark wins over any header;
// - UTF-8 without a mark comes through unchanged; a single-byte encoding
//   gives one character per byte;
// - the excerpt is the text's first min(100, length) characters;
// - encoding names are labels of themselves.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/charset.hpp"
#include "core/charset_tables.hpp"
#include "core/legacy_decoders.hpp"
#include "fuzz_support.hpp"

namespace {

bool is_single_byte(std::string_view encoding) {
    if (encoding == "x-user-defined") return true;
    for (const auto& table : ostrel::charset_tables::single_byte_encodings()) {
        if (table.encoding == encoding) return true;
    }
    return false;
}

void check_excerpt(std::string_view text, std::size_t length) {
    const std::string_view cut = ostrel::excerpt(text);
    FUZZ_CHECK(text.starts_with(cut));
    const auto cut_points = fuzz::code_points(cut);
    FUZZ_CHECK(cut_points.has_value());
    FUZZ_CHECK(cut_points->size() == std::min<std::size_t>(length, 100));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view rest = fuzz::as_text(data + 1, size - 1);
    std::optional<std::string_view> header;
    if (data[0] & 1) {
        const auto end = rest.find('\n');
        header = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    const std::string_view body = rest;

    const std::string_view encoding = ostrel::encoding_for_content_type(header);
    FUZZ_CHECK(ostrel::encoding_for_label(encoding) == encoding);
    if (header) {
        const auto named = ostrel::encoding_for_label(*header);
        if (named) FUZZ_CHECK(ostrel::encoding_for_label(*named) == *named);
    }

    const std::string text = ostrel::decode_body(header, body, &ostrel::decode_multi_byte);
    FUZZ_CHECK(ostrel::decode_owned_body(header, std::string(body), &ostrel::decode_multi_byte) == text);
    const auto points = fuzz::code_points(text);
    FUZZ_CHECK(points.has_value());
    check_excerpt(text, points->size());

    const bool bom = body.starts_with("\xEF\xBB\xBF") || body.starts_with("\xFF\xFE") || body.starts_with("\xFE\xFF");
    if (bom) {
        FUZZ_CHECK(ostrel::decode_body("text/plain; charset=windows-1252", body, nullptr) == text);
        FUZZ_CHECK(ostrel::decode_body(std::nullopt, body, nullptr) == text);
    } else {
        if (encoding == "utf-8" && fuzz::valid_utf8(body)) FUZZ_CHECK(text == body);
        if (is_single_byte(encoding)) FUZZ_CHECK(points->size() == body.size());
    }
    // Without a header the body is UTF-8 after any mark.
    if (body.starts_with("\xEF\xBB\xBF") && fuzz::valid_utf8(body.substr(3))) FUZZ_CHECK(text == body.substr(3));
    return 0;
}
