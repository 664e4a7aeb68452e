/*
 * Turns text in the system's OEM code page into UTF-8 by way of UTF-16. The system locale's code
 * page, if it can be read, and that of GetOEMCP both go to tool_output_code_page, whose choice is
 * used if Windows has it installed; otherwise there is no result.
 */
#include <windows.h>

#include <climits>

#include "core/code_page.hpp"
#include "core/text.hpp"
#include "platform/legacy_charset.hpp"

namespace ostrel::platform {

namespace {

std::optional<std::string> decode_code_page(UINT code_page, std::string_view bytes) {
    // MultiByteToWideChar reports a length of zero as an error, so empty input is answered here.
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

// LOCALE_IDEFAULTCODEPAGE of the system locale (learn.microsoft.com,
// "LOCALE_IDEFAULT* Constants"); LOCALE_RETURN_NUMBER gives it as a DWORD,
// its size counted in WCHARs.
std::optional<std::uint32_t> system_locale_oem_code_page() {
    DWORD code_page = 0;
    // A DWORD fills 4 / 2 = 2 WCHARs, and the call returns that count, so another return value
    // means no number was read.
    constexpr int size = sizeof code_page / sizeof(wchar_t);
    const LCTYPE type = LOCALE_IDEFAULTCODEPAGE | LOCALE_RETURN_NUMBER;
    if (GetLocaleInfoEx(LOCALE_NAME_SYSTEM_DEFAULT, type, reinterpret_cast<LPWSTR>(&code_page), size) == size) {
        return code_page;
    }
    // Wine 8 knows no LOCALE_NAME_SYSTEM_DEFAULT; the system locale's name is the same locale.
    wchar_t name[LOCALE_NAME_MAX_LENGTH];
    if (GetSystemDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) > 0 &&
        GetLocaleInfoEx(name, type, reinterpret_cast<LPWSTR>(&code_page), size) == size) {
        return code_page;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> decode_oem(std::string_view bytes) {
    const std::optional<std::uint32_t> code_page = tool_output_code_page(system_locale_oem_code_page(), GetOEMCP());
    // Checked before the bytes are looked at, so even empty input gives no result without a usable
    // code page.
    if (!code_page || !IsValidCodePage(*code_page)) return std::nullopt;
    return decode_code_page(*code_page, bytes);
}

}  // namespace ostrel::platform
