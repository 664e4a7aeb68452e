/*
 * Converts between UTF-8 bytes, code points and UTF-16, and trims, folds and compares text. The
 * rules of well-formed UTF-8 stand in sequence_length; validation, the lossy repair and the
 * conversion to UTF-16 rest on it. next_code_point checks nothing, so whatever walks a text with
 * it needs valid UTF-8: utf16_from_utf8 sees to that itself, while trimming, counting units and
 * taking the first code points leave it to the caller.
 */
#include "core/text.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrel {

bool is_unicode_whitespace(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// Length of the valid UTF-8 sequence starting at `pos`, or the length of the
// maximal invalid subpart (at least 1) negated.
int sequence_length(std::string_view s, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) return 1;
    int need;
    // The range of the second byte, which some lead bytes narrow: E0 and F0 raise the lower end to
    // shut out overlong forms, ED lowers the upper end to shut out surrogates, and F4 lowers it to
    // stop at U+10FFFF. Later bytes get the full range back.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
    else if (b0 == 0xE0) { need = 2; lo = 0xA0; }
    else if (b0 >= 0xE1 && b0 <= 0xEC) need = 2;
    else if (b0 == 0xED) { need = 2; hi = 0x9F; }
    else if (b0 >= 0xEE && b0 <= 0xEF) need = 2;
    else if (b0 == 0xF0) { need = 3; lo = 0x90; }
    else if (b0 >= 0xF1 && b0 <= 0xF3) need = 3;
    else if (b0 == 0xF4) { need = 3; hi = 0x8F; }
    else return -1;
    for (int i = 1; i <= need; ++i) {
        // i is the number of bytes that were good so far: E2 82 41 fails at i = 2 and gives -2, so
        // that 41 is read afresh.
        if (pos + i >= s.size()) return -i;
        const unsigned char b = byte(pos + i);
        if (b < lo || b > hi) return -i;
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

}  // namespace

// Cuts c into groups of six bits from the low end, the lead byte taking what is left: U+20AC
// becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

char32_t next_code_point(std::string_view s, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) { ++pos; return b0; }
    int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
    // Keeps the lead byte's payload bits: the mask is 0x1F for two bytes, 0x0F for three and 0x07
    // for four.
    char32_t c = b0 & (0x3F >> extra);
    ++pos;
    // The bound on pos keeps a sequence cut short at the end from being read past it.
    for (; extra > 0 && pos < s.size(); --extra, ++pos) {
        c = (c << 6) | (static_cast<unsigned char>(s[pos]) & 0x3F);
    }
    return c;
}

std::size_t utf16_length(std::string_view utf8) {
    std::size_t total = 0;
    for (std::size_t pos = 0; pos < utf8.size();) total += utf16_units(next_code_point(utf8, pos));
    return total;
}

std::string_view trim_whitespace(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        if (!is_unicode_whitespace(next_code_point(s, next))) break;
        begin = next;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Steps back over continuation bytes to the start of the last character, since white space
        // such as U+3000 takes three bytes.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t probe = start;
        if (!is_unicode_whitespace(next_code_point(s, probe))) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::size_t valid_utf8_prefix(std::string_view s) {
    constexpr std::uint64_t high_bits = 0x8080808080808080u;
    const std::size_t n = s.size();
    std::size_t pos = 0;
    while (pos < n) {
        // ASCII, the bulk of any JSON body, 32 bytes at a time where the
        // processor tests 16 at once, then eight.
#if defined(__SSE2__)
        while (pos + 32 <= n) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + pos));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + pos + 16));
            // movemask gathers the top bit of each byte, so a result other than 0 means that one
            // of the 32 is not ASCII.
            if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) break;
            pos += 32;
        }
#endif
        while (pos + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + pos, sizeof word);
            if ((word & high_bits) != 0) break;
            pos += 8;
        }
        // Reached when fewer than eight bytes are left or one of the next eight is not ASCII.
        // Single steps lead to the end, to a multiple of eight, or to the byte that starts a
        // longer sequence.
        while (pos < n && static_cast<unsigned char>(s[pos]) < 0x80) {
            ++pos;
            if ((pos & 7) == 0) break;  // back to whole words
        }
        if (pos < n && static_cast<unsigned char>(s[pos]) >= 0x80) {
            const int length = sequence_length(s, pos);
            if (length < 0) return pos;
            pos += static_cast<std::size_t>(length);
        }
    }
    return n;
}

bool is_valid_utf8(std::string_view s) { return valid_utf8_prefix(s) == s.size(); }

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos) {
    const int n = sequence_length(bytes, pos);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Each round copies a valid stretch and replaces one bad subpart: 61 FF 62 copies 61, puts
    // U+FFFD for FF, then copies 62.
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t valid = valid_utf8_prefix(s.substr(pos));
        out.append(s.substr(pos, valid));
        pos += valid;
        if (pos == s.size()) break;
        out += "\xEF\xBF\xBD";
        // The valid stretch ended here because sequence_length was negative, so this moves on by
        // at least one byte.
        pos += static_cast<std::size_t>(-sequence_length(s, pos));
    }
    return out;
}

std::string make_valid_utf8(std::string&& s) {
    if (is_valid_utf8(s)) return std::move(s);
    return utf8_lossy(s);
}

std::u16string utf16_from_utf8(std::string_view utf8) {
    // A valid text, the usual case, is read where it is, not copied first.
    const bool valid = is_valid_utf8(utf8);
    const std::string lossy = valid ? std::string() : utf8_lossy(utf8);
    // May view lossy, which therefore has to live as long as the loop below.
    const std::string_view checked = valid ? utf8 : std::string_view(lossy);
    std::u16string out;
    out.reserve(checked.size());
    for (std::size_t pos = 0; pos < checked.size();) {
        const char32_t c = next_code_point(checked, pos);
        if (c >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give D83D and its lower
            // ten, 0x200, give DE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string utf8_from_utf16(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t u = s[i];
        // A high surrogate is joined just when a low one follows; otherwise it falls to the next
        // branch and becomes U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::string ascii_lowercase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

std::string_view first_code_points(std::string_view utf8, std::size_t count) {
    std::size_t pos = 0;
    // Moves by whole code points, so the cut cannot fall inside a sequence.
    for (std::size_t n = 0; n < count && pos < utf8.size(); ++n) next_code_point(utf8, pos);
    return utf8.substr(0, pos);
}

}  // namespace ostrel
