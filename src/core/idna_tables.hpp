// The Unicode data behind host-name mapping (core/idna.cpp), generated into
// idna_tables.cpp by scripts/gen-idna-tables.mjs. Each table is sorted; the
// run tables pack a run's first code point above its value.
#pragma once

#include <cstdint>
#include <span>

namespace ostrel::idna_tables {

extern const char unicode_version[];  // "16.0.0"

// IDNA status of each run: start << 11 | status << 9 | replacement length
// in UTF-16 units. Status: 0 valid, 1 mapped, 2 ignored, 3 disallowed.
std::span<const std::uint32_t> mapping_runs();
std::span<const std::uint16_t> mapping_offsets();  // a mapped run's replacement in replacement_pool
std::span<const char16_t> replacement_pool();      // UTF-16
// Canonical decompositions: code point << 42 | first << 21 | second (0 when single).
std::span<const std::uint64_t> decompositions();
// Indexes of the decompositions that compose again, sorted by (first, second).
std::span<const std::uint16_t> compositions();
std::span<const std::uint32_t> combining_class_runs();  // start << 8 | class
std::span<const std::uint32_t> bidi_class_runs();       // start << 4 | BidiClass
std::span<const std::uint32_t> joining_type_runs();     // start << 3 | JoiningType
std::span<const std::uint32_t> mark_runs();             // start << 1 | general category M

enum BidiClass : std::uint8_t { L, R, AL, AN, EN, ES, CS, ET, ON, BN, NSM, other_bidi };
enum JoiningType : std::uint8_t { U, JL, JR, JD, JT, JC };

}  // namespace ostrel::idna_tables
