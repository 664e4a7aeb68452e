#include <windows.h>

#include <array>
#include <climits>

#include "core/text.hpp"
#include "platform/legacy_charset.hpp"

namespace ostrel::platform {

namespace {

// The Windows code pages closest to the WHATWG decoders, best first (0 ends).
std::array<UINT, 2> code_pages(std::string_view whatwg_name) {
    if (whatwg_name == "shift_jis") return {932, 0};
    if (whatwg_name == "euc-jp") return {20932, 51932};
    if (whatwg_name == "iso-2022-jp") return {50220, 0};
    if (whatwg_name == "gbk") return {936, 0};
    if (whatwg_name == "gb18030") return {54936, 936};
    if (whatwg_name == "big5") return {950, 0};
    if (whatwg_name == "euc-kr") return {949, 0};
    return {0, 0};
}

}  // namespace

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

std::optional<std::string> decode_legacy(std::string_view whatwg_name, std::string_view bytes) {
    if (bytes.empty()) return std::string();
    if (bytes.size() > INT_MAX) return std::nullopt;
    const int length = static_cast<int>(bytes.size());
    for (const UINT code_page : code_pages(whatwg_name)) {
        if (code_page == 0) break;
        if (!IsValidCodePage(code_page)) continue;  // not installed on this system
        // Without MB_ERR_INVALID_CHARS invalid input becomes the code page's
        // replacement character instead of failing the call.
        const int units = MultiByteToWideChar(code_page, 0, bytes.data(), length, nullptr, 0);
        if (units <= 0) continue;
        std::u16string wide(static_cast<std::size_t>(units), u'\0');
        if (MultiByteToWideChar(code_page, 0, bytes.data(), length, reinterpret_cast<wchar_t*>(wide.data()), units) !=
            units) {
            continue;
        }
        return utf8_from_utf16(wide);
    }
    return std::nullopt;
}

}  // namespace ostrel::platform
