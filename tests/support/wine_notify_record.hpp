// What Wine's Shell_NotifyIconW hands the notification area: each request goes
// to the first "Shell_TrayWnd" window as WM_COPYDATA, dwData the NIM_ code,
// the data Wine's own record of the NOTIFYICONDATA. Its fixed part is hWnd,
// uID, uFlags, uCallbackMessage (4 bytes each), szTip[128], dwState,
// dwStateMask, szInfo[256], uTimeout, szInfoTitle[64], dwInfoFlags, guidItem,
// then the icon bitmap's width, height, planes and bits per pixel; the bits
// follow. Windows only; read by stand-ins for the taskbar in the tests.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace ostrel::test_support {

namespace wine_notify {
constexpr std::size_t flags_at = 8;
constexpr std::size_t info_flags_at = 16 + 256 + 8 + 512 + 4 + 128;
constexpr std::size_t width_at = info_flags_at + 4 + 16;

inline std::uint32_t u32(const COPYDATASTRUCT& data, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, static_cast<const char*>(data.lpData) + at, sizeof value);
    return value;
}
}  // namespace wine_notify

struct NotifyIconSize {
    unsigned width = 0;
    unsigned height = 0;
};

// The size of the icon a request carries; none when it carries no icon.
inline std::optional<NotifyIconSize> wine_notify_icon_size(const COPYDATASTRUCT& data) {
    using namespace wine_notify;
    if (data.cbData < width_at + 8 || (u32(data, flags_at) & NIF_ICON) == 0) return std::nullopt;
    return NotifyIconSize{u32(data, width_at), u32(data, width_at + 4)};
}

// uFlags of a request.
inline DWORD wine_notify_flags(const COPYDATASTRUCT& data) {
    using namespace wine_notify;
    return data.cbData < flags_at + 4 ? 0 : u32(data, flags_at);
}

// szTip of a request that carries a tooltip (NIF_TIP); none otherwise.
inline std::optional<std::wstring> wine_notify_tip(const COPYDATASTRUCT& data) {
    using namespace wine_notify;
    constexpr std::size_t tip_at = 16;
    if (data.cbData < tip_at + 128 * sizeof(WCHAR) || (u32(data, flags_at) & NIF_TIP) == 0) return std::nullopt;
    const auto* tip = reinterpret_cast<const WCHAR*>(static_cast<const char*>(data.lpData) + tip_at);
    std::size_t length = 0;
    while (length < 128 && tip[length] != 0) ++length;
    return std::wstring(tip, length);
}

// dwInfoFlags of a request that carries a notice (NIF_INFO); none otherwise.
inline std::optional<DWORD> wine_notify_info_flags(const COPYDATASTRUCT& data) {
    using namespace wine_notify;
    if (data.cbData < info_flags_at + 4 || (u32(data, flags_at) & NIF_INFO) == 0) return std::nullopt;
    return u32(data, info_flags_at);
}

}  // namespace ostrel::test_support
