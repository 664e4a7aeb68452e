// UTF-8 and UTF-16 helpers shared by every part of the program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

// Unicode White_Space, the set that trimming removes.
bool is_unicode_whitespace(char32_t c);

// `utf8` without white space at either end.
std::string_view trim_whitespace(std::string_view utf8);

bool is_valid_utf8(std::string_view bytes);

// How many bytes from the start are valid UTF-8 (whole sequences only).
std::size_t valid_utf8_prefix(std::string_view bytes);

// Length of the valid UTF-8 sequence that starts at `pos` of `bytes`; 0 when
// the bytes there are not one.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos);

// Decodes bytes as UTF-8, each maximal invalid subsequence becoming U+FFFD
// (the Encoding Standard's rule).
std::string utf8_lossy(std::string_view bytes);
// The same, taking the bytes: valid UTF-8 comes back as it is, not copied.
std::string make_valid_utf8(std::string&& bytes);

void append_utf8(std::string& out, char32_t c);

// Reads the code point at `pos` of valid UTF-8 and advances `pos`.
char32_t next_code_point(std::string_view utf8, std::size_t& pos);

// Valid UTF-8 to UTF-16, and UTF-16 to UTF-8 with lone surrogates as U+FFFD.
std::u16string utf16_from_utf8(std::string_view utf8);
// The UTF-16 units that utf16_from_utf8 would give, counted without making them.
std::size_t utf16_length(std::string_view utf8);
// The UTF-16 units of one code point.
inline std::size_t utf16_units(char32_t c) { return c >= 0x10000 ? 2 : 1; }
std::string utf8_from_utf16(std::u16string_view utf16);

// ASCII case folding, the one the protocols use (URL schemes and hosts,
// charset labels, header names, proxy lists): other bytes stay as they are.
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lowercase(std::string_view s);
// Whether `a` and `b` are equal once ASCII letters are folded to lower case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

// The first `count` code points of valid UTF-8 (all of it when shorter).
std::string_view first_code_points(std::string_view utf8, std::size_t count);

}  // namespace ostrel
