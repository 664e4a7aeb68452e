// card_probe: reads the status card back as another program (a screen
// reader, the end-to-end tests) sees it. Prints "open" or "closed", then the
// window's rectangle and the work area of its monitor, then its text (the
// lines as drawn but the footer's times) as UTF-8. Exit code 1 when no card window exists.
// "card_probe hover-open X Y" and "card_probe hover-close X Y" first send the
// icon's window what the Windows 10 and 11 shell sends for a pointer that
// comes to rest on the icon and leaves it (NIN_POPUPOPEN, NIN_POPUPCLOSE for
// a version 4 icon, the place in wparam), which Wine never does; they must
// open no card, the shell showing its tooltip instead.
#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/text.hpp"

int main(int argc, char** argv) {
    if (argc == 4) {
        HWND icon_window = FindWindowExW(nullptr, nullptr, L"OstrelTrayWindow", nullptr);
        if (icon_window == nullptr) return 1;
        const std::string what = argv[1];
        const UINT event = what == "hover-open" ? NIN_POPUPOPEN : NIN_POPUPCLOSE;
        const WPARAM at = MAKEWPARAM(std::atoi(argv[2]), std::atoi(argv[3]));
        // The icon's callback message and id, as the program registers them.
        SendMessageW(icon_window, WM_APP + 1, at, MAKELPARAM(event, 1));
    }
    HWND card = FindWindowExW(nullptr, nullptr, L"OstrelStatusCard", nullptr);
    if (card == nullptr) return 1;
    RECT r{};
    GetWindowRect(card, &r);
    HMONITOR monitor = MonitorFromWindow(card, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(monitor, &info);
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(card)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(card, text.data(), static_cast<int>(text.size()))));
    const std::string utf8 = ostrel::utf8_from_utf16(std::u16string(text.begin(), text.end()));
    std::printf("%s\n%ld %ld %ld %ld\n%ld %ld %ld %ld\n%s\n", IsWindowVisible(card) ? "open" : "closed", r.left, r.top,
                r.right, r.bottom, info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom,
                utf8.c_str());
    return 0;
}
#else
int main() { return 2; }  // the card window exists only on Windows
#endif
