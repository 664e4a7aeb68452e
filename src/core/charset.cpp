/*
 * Decodes a response body to UTF-8. decode_body looks for a byte-order mark first and asks
 * encoding_for_content_type only when there is none; that function cuts the charset out of the
 * header and maps it through encoding_for_label to an encoding name. decode then branches on the
 * name to a built-in decoder or the caller's converter, so the names it compares must match those
 * in the label table exactly. decode_owned_body makes the same choice but keeps the caller's
 * buffer for UTF-8.
 */
#include "core/charset.hpp"

#include <algorithm>
#include <cstddef>

#include "core/charset_tables.hpp"
#include "core/text.hpp"

namespace ostrel {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool is_ascii_whitespace(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// HTTP's tchar.
bool is_token(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

// What an HTTP header value may hold to be read as text at all.
bool is_visible_ascii_or_tab(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b >= 0x20 && b < 0x7F) || b == '\t';
    });
}

// The first charset parameter of a media type, or nullopt when there is none
// or the text is not a media type. The grammar is deliberately the strict one
// of the Rust `mime` crate that reqwest-style clients use: type "/" subtype
// as tokens with nothing around them, each parameter after ";" and optional
// spaces, a value that is a token or a quoted string without escapes.
std::optional<std::string_view> charset_parameter(std::string_view s) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n && is_token(s[i])) ++i;
    if (i == 0 || i == n || s[i] != '/') return std::nullopt;
    // Steps over the slash and remembers where the subtype begins, so that "text/;charset=x" is
    // refused below for its empty subtype.
    const std::size_t subtype = ++i;
    while (i < n && is_token(s[i])) ++i;
    if (i == n) return std::nullopt;
    if (s[i] != ';' || i == subtype) return std::nullopt;
    ++i;

    std::optional<std::string_view> charset;
    while (i < n) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        const std::size_t name_start = i;
        while (i < n && is_token(s[i])) ++i;
        // A name without "=" refuses the whole header value, even when a charset was already
        // found.
        if (i == n || s[i] != '=' || i == name_start) return std::nullopt;
        const std::string_view name = s.substr(name_start, i - name_start);
        ++i;

        std::string_view value;
        if (i < n && s[i] == '"') {
            const std::size_t value_start = ++i;
            // A quote right after the opening one counts as content.
            for (;; ++i) {
                if (i == n) return std::nullopt;
                const auto b = static_cast<unsigned char>(s[i]);
                // For charset="" the second quote sits at value_start, so it does not close the
                // string; with nothing after it the scan reaches the end and gives nullopt.
                if (b == '"' && i > value_start) break;
                if (b < 0x20 || b == 0x7F) return std::nullopt;
            }
            value = s.substr(value_start, i - value_start);
            ++i;
            while (i < n && s[i] == ' ') ++i;
            if (i < n) {
                if (s[i] != ';') return std::nullopt;
                ++i;
            }
        } else {
            const std::size_t value_start = i;
            while (i < n && is_token(s[i])) ++i;
            value = s.substr(value_start, i - value_start);
            if (i < n) {
                // A token value must run right up to ";" or the end, so "charset=latin1 ;" is
                // refused for its blank. An empty value passes only at the very end, and then
                // fails later as an unknown label.
                if (s[i] != ';' || i == value_start) return std::nullopt;
                ++i;
            }
        }
        // The first charset wins, but the loop reads on because a malformed parameter after it
        // still refuses the whole value.
        if (!charset && equals_ignoring_ascii_case(name, "charset")) charset = value;
    }
    return charset;
}

// Null when the name is not a single-byte encoding, which decode takes as the cue to try the
// multi-byte converter. The pointer refers to the table's own entry, not to a copy.
const charset_tables::SingleByte* single_byte_table(std::string_view encoding) {
    for (const auto& table : charset_tables::single_byte_encodings()) {
        if (table.encoding == encoding) return &table;
    }
    return nullptr;
}

std::string decode_single_byte(const charset_tables::SingleByte& table, std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{table.upper[b - 0x80]});
    }
    return out;
}

std::string decode_x_user_defined(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up map to a private-use range: 0x80 becomes U+F780 and 0xFF becomes
        // U+F7FF.
        append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{0xF780u + b - 0x80u});
    }
    return out;
}

// A lone surrogate is one U+FFFD and the unit after it is read afresh; a lead
// surrogate and an odd byte at the end together make a single U+FFFD.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size());
    // A lead surrogate waiting for its partner; 0 can mean "none" because only units from 0xD800
    // to 0xDBFF are stored here.
    char16_t lead = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        const auto unit = static_cast<char16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
        if (lead != 0) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // U+1F600.
                append_utf8(out, 0x10000 + ((char32_t{lead} - 0xD800) << 10) + (char32_t{unit} - 0xDC00));
                lead = 0;
                continue;
            }
            out += replacement_character;
            lead = 0;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            lead = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out += replacement_character;
        } else {
            append_utf8(out, unit);
        }
    }
    // After the loop i is below the size only when one odd byte is left over.
    if (lead != 0 || i < bytes.size()) out += replacement_character;
    return out;
}

std::string decode(std::string_view encoding, std::string_view bytes, LegacyDecoder legacy) {
    if (encoding == "utf-8") return utf8_lossy(bytes);
    if (encoding == "utf-16le") return decode_utf16(bytes, false);
    if (encoding == "utf-16be") return decode_utf16(bytes, true);
    // The whole body collapses into one U+FFFD, whatever its length.
    if (encoding == "replacement") return bytes.empty() ? std::string() : std::string(replacement_character);
    if (encoding == "x-user-defined") return decode_x_user_defined(bytes);
    if (const auto* table = single_byte_table(encoding)) return decode_single_byte(*table, bytes);
    // The legacy multi-byte encodings.
    if (bytes.empty()) return {};
    if (legacy != nullptr) {
        // The converter's result is checked as well, so the text returned is valid UTF-8 either
        // way; nullopt falls through to reading the raw bytes as UTF-8.
        if (auto text = legacy(encoding, bytes)) return is_valid_utf8(*text) ? std::move(*text) : utf8_lossy(*text);
    }
    return utf8_lossy(bytes);
}

}  // namespace

std::optional<std::string_view> encoding_for_label(std::string_view label) {
    while (!label.empty() && is_ascii_whitespace(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_ascii_whitespace(label.back())) label.remove_suffix(1);
    std::string key(label);
    // The table holds lower-case labels and is searched byte-wise, so the key has to be lowered
    // before the search.
    std::transform(key.begin(), key.end(), key.begin(), ascii_lower);

    const auto table = charset_tables::labels();
    const auto it = std::lower_bound(table.begin(), table.end(), key,
                                     [](const charset_tables::Label& entry, const std::string& k) { return entry.label < k; });
    // lower_bound stops at the first label not less than the key, which may be a different one,
    // hence the equality test.
    if (it == table.end() || it->label != key) return std::nullopt;
    // This view comes from the table entry, not from the local key, so it does not dangle on
    // return.
    return it->encoding;
}

std::string_view encoding_for_content_type(std::optional<std::string_view> content_type) {
    constexpr std::string_view fallback = "utf-8";
    if (!content_type || !is_visible_ascii_or_tab(*content_type)) return fallback;
    // Header values arrive with their optional surrounding white space.
    std::string_view value = *content_type;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    const auto charset = charset_parameter(value);
    if (!charset) return fallback;
    return encoding_for_label(*charset).value_or(fallback);
}

std::string decode_body(std::optional<std::string_view> content_type, std::string_view body, LegacyDecoder legacy) {
    // The mark is cut off here because decode treats its input as plain content.
    if (body.starts_with("\xEF\xBB\xBF")) return decode("utf-8", body.substr(3), legacy);
    if (body.starts_with("\xFF\xFE")) return decode("utf-16le", body.substr(2), legacy);
    if (body.starts_with("\xFE\xFF")) return decode("utf-16be", body.substr(2), legacy);
    return decode(encoding_for_content_type(content_type), body, legacy);
}

std::string decode_owned_body(std::optional<std::string_view> content_type, std::string&& body, LegacyDecoder legacy) {
    const std::string_view bytes = body;
    const bool utf8_bom = bytes.starts_with("\xEF\xBB\xBF");
    // The UTF-8 mark is tested first so that it overrides a header naming another encoding. The
    // other two marks go to decode_body, which strips and decodes them.
    if (!utf8_bom && (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF") ||
                      encoding_for_content_type(content_type) != "utf-8"))
        return decode_body(content_type, bytes, legacy);
    // UTF-8, by far the usual case: the body itself becomes the text.
    if (utf8_bom) body.erase(0, 3);
    // From here only body may be used: erasing the mark shifted the characters that bytes looks
    // at.
    return make_valid_utf8(std::move(body));
}

std::string_view excerpt(std::string_view utf8_text) { return first_code_points(utf8_text, 100); }

}  // namespace ostrel
