// Turning a response body into text the way a browser does (WHATWG Encoding
// Standard): the Content-Type charset picks the encoding, a byte-order mark
// overrides it, and malformed input becomes U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The name of the encoding that `label` denotes ("utf-8", "shift_jis", ...),
// ASCII case-insensitive and with surrounding ASCII white space ignored;
// nullopt for a label the standard does not know.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The encoding chosen by a Content-Type header value: its charset parameter
// as a label; "utf-8" when the header is absent, holds a byte outside
// printable ASCII other than tab, is not a media type, has no charset, or
// names an unknown label.
std::string_view encoding_for_content_type(std::optional<std::string_view> content_type);

// A converter for the legacy multi-byte encodings, given the encoding's name
// (decode_multi_byte, core/legacy_decoders.hpp); nullopt when it has none for that encoding.
using LegacyDecoder = std::optional<std::string> (*)(std::string_view encoding, std::string_view bytes);

// The body as UTF-8. A leading byte-order mark (UTF-8, UTF-16LE, UTF-16BE)
// wins over the header and is dropped. Never fails: malformed input becomes
// U+FFFD, and a legacy encoding without a converter is read as UTF-8.
std::string decode_body(std::optional<std::string_view> content_type, std::string_view body,
                        LegacyDecoder legacy);
// The same, taking the body: UTF-8 that is valid becomes the text without a copy.
std::string decode_owned_body(std::optional<std::string_view> content_type, std::string&& body, LegacyDecoder legacy);

// The first 100 code points of decoded text (all of it when shorter).
std::string_view excerpt(std::string_view utf8_text);

}  // namespace ostrel
