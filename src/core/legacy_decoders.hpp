// The decoders of the Encoding Standard's legacy multi-byte encodings:
// shift_jis, euc-jp, iso-2022-jp, gbk, gb18030, big5 and euc-kr.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// `bytes` of the encoding named `encoding` (the Standard's name, as
// encoding_for_label gives it) as UTF-8, each error becoming U+FFFD exactly
// where the Standard's decoder puts one. nullopt for any other encoding.
// Fits LegacyDecoder (core/charset.hpp).
std::optional<std::string> decode_multi_byte(std::string_view encoding, std::string_view bytes);

}  // namespace ostrel
