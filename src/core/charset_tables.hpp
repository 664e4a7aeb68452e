// The data behind charset.cpp, generated into charset_tables.cpp by
// scripts/gen-charset-tables.mjs.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace ostrel::charset_tables {

// One label of the Encoding Standard (lower case) and the name of its encoding.
struct Label {
    std::string_view label;
    std::string_view encoding;
};

// A single-byte encoding: the code points of bytes 0x80-0xFF; U+FFFD marks a
// byte that the encoding leaves unmapped.
struct SingleByte {
    std::string_view encoding;
    std::array<char16_t, 128> upper;
};

// Sorted by label, byte-wise.
std::span<const Label> labels();
std::span<const SingleByte> single_byte_encodings();

}  // namespace ostrel::charset_tables
