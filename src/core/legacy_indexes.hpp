// The Encoding Standard's indexes behind the legacy multi-byte decoders
// (legacy_decoders.cpp), generated into legacy_indexes.cpp by
// scripts/gen-legacy-indexes.mjs. Decoding only: pointer to code point.
#pragma once

#include <cstdint>
#include <span>

namespace ostrel::legacy_indexes {

// The code points of pointers first, first + 1, ...; 0 where the index has
// none, and no code point for a pointer outside the span.
struct Index {
    std::uint32_t first;
    std::span<const std::uint16_t> code_points;
};

Index jis0208();
Index jis0212();
Index euc_kr();
Index gb18030();
// Holds the low 16 bits; big5_plane2() has a bit for each entry (entry i in
// bit i % 8 of byte i / 8) that is set where the code point is 0x20000 more.
Index big5();
std::span<const std::uint8_t> big5_plane2();

// Index gb18030 ranges: where a run of four-byte pointers starts and the code
// point it starts at, by increasing pointer.
struct Range {
    std::uint32_t pointer;
    std::uint32_t code_point;
};
std::span<const Range> gb18030_ranges();

}  // namespace ostrel::legacy_indexes
