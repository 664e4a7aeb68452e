// Internationalised domain names: the operating system's IDNA.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::platform {

// UTS #46 ToASCII, non-transitional, of a whole domain given as UTF-8
// (mapping, normalisation, validation, punycode). A-labels in the input are
// checked too. nullopt when the domain is not valid.
std::optional<std::string> idna_to_ascii(std::string_view utf8_domain);

}  // namespace ostrel::platform
