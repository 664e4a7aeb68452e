// International host names as the URL Standard maps them ("domain to
// ASCII"): UTS #46 processing with CheckHyphens, UseSTD3ASCIIRules,
// Transitional_Processing and VerifyDnsLength off, CheckBidi and CheckJoiners
// on. The Unicode data is that of core/idna_tables.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::idna {

// The checks that may be switched off, for tools that compare with other
// implementations; the program always runs both.
struct Checks {
    bool bidi = true;     // RFC 5893's rules for every label of a name with right-to-left text
    bool joiners = true;  // RFC 5892's contexts for U+200C and U+200D
};

// The ASCII form of a domain given as UTF-8: each label mapped, normalised
// to NFC, checked and, when not ASCII, Punycode-encoded behind "xn--". An
// "xn--" label of the input is decoded and checked, then kept as it came
// (lower-cased); it fails when it decodes to ASCII only (nothing included) or
// to another "xn--" label. ASCII without such labels is only lower-cased.
// Empty labels stay empty. nullopt when any label fails, or the input is not UTF-8.
std::optional<std::string> domain_to_ascii(std::string_view utf8_domain, Checks checks = {});

// The Unicode version of the tables, "16.0.0".
std::string_view unicode_version();

}  // namespace ostrel::idna
