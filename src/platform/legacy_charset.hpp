// The operating system's converter for the console's OEM code page
// (MultiByteToWideChar on Windows). Bodies of the legacy multi-byte encodings
// are decoded by the core (core/legacy_decoders.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::platform {

// Decodes `bytes` of the OEM code page of the system locale (437, 850, 936,
// ..., see core/code_page), the one console tools such as schtasks write to a
// pipe in, to UTF-8. nullopt where there is none (Linux, a Unicode-only locale).
std::optional<std::string> decode_oem(std::string_view bytes);

}  // namespace ostrel::platform
