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

}  // namespace ostrel::platform
