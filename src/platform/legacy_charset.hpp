// The operating system's converters for the legacy multi-byte encodings
// (iconv on Linux, MultiByteToWideChar on Windows).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::platform {

// Decodes `bytes` of the encoding with the WHATWG name `whatwg_name`
// ("shift_jis", "euc-jp", "iso-2022-jp", "gbk", "gb18030", "big5", "euc-kr")
// to UTF-8, invalid input becoming replacement characters. nullopt when the
// system has no converter for it.
std::optional<std::string> decode_legacy(std::string_view whatwg_name, std::string_view bytes);

// Decodes `bytes` of the console's OEM code page (GetOEMCP: 437, 850, 936,
// ...), the one console tools such as schtasks write to a pipe in, to UTF-8.
// nullopt where there is none (Linux).
std::optional<std::string> decode_oem(std::string_view bytes);

}  // namespace ostrel::platform
