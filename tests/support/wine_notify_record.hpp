// What Wine's Shell_NotifyIconW hands the notification area: each request goes
// to the first "Shell_TrayWnd" window as WM_COPYDATA, dwData the NIM_ code,
// the data Wine's own record of the NOTIFYICONDATA. Its fixed part is hWnd,
// uID, uFlags, uCallbackMessage (4 bytes each), szTip[128], dwState,
// dwStateMask, szInfo[256], uTimeout, szInfoTitle[64], dwInfoFlags, guidItem,
// then the icon bitmap's width, height, planes and bits per pixel; the bits
// follow. Windows only; read by stand-ins for the taskbar in the tests.
#pragma once

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace ostrel::test_support {

namespace wine_notify {
constexpr std::size_t id_at = 4;
constexpr std::size_t flags_at = 8;
constexpr std::size_t callback_at = 12;
constexpr std::size_t info_at = 16 + 256 + 8;
constexpr std::size_t version_at = info_at + 512;  // uTimeout and uVersion share it
constexpr std::size_t info_title_at = version_at + 4;
constexpr std::size_t info_flags_at = info_title_at + 128;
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

namespace wine_notify {
// The text of a fixed field of `units` WCHARs at `at`, up to its terminator.
inline std::wstring field(const COPYDATASTRUCT& data, std::size_t at, std::size_t units) {
    const auto* text = reinterpret_cast<const WCHAR*>(static_cast<const char*>(data.lpData) + at);
    std::size_t length = 0;
    while (length < units && text[length] != 0) ++length;
    return std::wstring(text, length);
}
}  // namespace wine_notify

// szTip of a request that carries a tooltip (NIF_TIP); none otherwise.
inline std::optional<std::wstring> wine_notify_tip(const COPYDATASTRUCT& data) {
    using namespace wine_notify;
    constexpr std::size_t tip_at = 16;
    if (data.cbData < tip_at + 128 * sizeof(WCHAR) || (u32(data, flags_at) & NIF_TIP) == 0) return std::nullopt;
    return field(data, tip_at, 128);
}

// The icon a request is about, and where its events go: hWnd (Wine passes
// the handle's 32 bits), uID, uCallbackMessage (only with NIF_MESSAGE, so a
// shell keeps NIM_ADD's) and uVersion (of NIM_SETVERSION).
struct NotifyIconOwner {
    HWND window = nullptr;
    UINT id = 0;
    UINT callback = 0;
    UINT version = 0;
};
inline NotifyIconOwner wine_notify_owner(const COPYDATASTRUCT& data) {
    using namespace wine_notify;
    if (data.cbData < version_at + 4) return {};
    return {reinterpret_cast<HWND>(static_cast<ULONG_PTR>(u32(data, 0))), u32(data, id_at), u32(data, callback_at),
            u32(data, version_at)};
}

struct NotifyInfo {
    std::wstring title;  // szInfoTitle
    std::wstring text;   // szInfo
};

// The notice a request carries (NIF_INFO); none otherwise.
inline std::optional<NotifyInfo> wine_notify_info(const COPYDATASTRUCT& data) {
    using namespace wine_notify;
    if (data.cbData < info_flags_at || (u32(data, flags_at) & NIF_INFO) == 0) return std::nullopt;
    return NotifyInfo{field(data, info_title_at, 64), field(data, info_at, 256)};
}

// dwInfoFlags of a request that carries a notice (NIF_INFO); none otherwise.
inline std::optional<DWORD> wine_notify_info_flags(const COPYDATASTRUCT& data) {
    using namespace wine_notify;
    if (data.cbData < info_flags_at + 4 || (u32(data, flags_at) & NIF_INFO) == 0) return std::nullopt;
    return u32(data, info_flags_at);
}

}  // namespace ostrel::test_support
