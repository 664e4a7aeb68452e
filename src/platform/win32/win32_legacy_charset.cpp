#include <windows.h>

#include <climits>

#include "core/text.hpp"
#include "platform/legacy_charset.hpp"

namespace ostrel::platform {

namespace {

std::optional<std::string> decode_code_page(UINT code_page, std::string_view bytes) {
    if (bytes.empty()) return std::string();
    if (bytes.size() > INT_MAX) return std::nullopt;
    const int length = static_cast<int>(bytes.size());
    const int units = MultiByteToWideChar(code_page, 0, bytes.data(), length, nullptr, 0);
    if (units <= 0) return std::nullopt;
    std::u16string wide(static_cast<std::size_t>(units), u'\0');
    if (MultiByteToWideChar(code_page, 0, bytes.data(), length, reinterpret_cast<wchar_t*>(wide.data()), units) !=
        units) {
        return std::nullopt;
    }
    return utf8_from_utf16(wide);
}

}  // namespace

std::optional<std::string> decode_oem(std::string_view bytes) { return decode_code_page(GetOEMCP(), bytes); }

}  // namespace ostrel::platform
