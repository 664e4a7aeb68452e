// Linux tools write UTF-8: there is no OEM code page to decode.
#include "platform/legacy_charset.hpp"

namespace ostrel::platform {

std::optional<std::string> decode_oem(std::string_view) { return std::nullopt; }

}  // namespace ostrel::platform
