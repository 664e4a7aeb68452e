// icon_keys: what the shell sends the program's icon (NOTIFYICON_VERSION_4)
// when the user presses Enter on it and then double-clicks it: NIN_KEYSELECT
// twice, then WM_LBUTTONDBLCLK, each handled before the next is sent. Exit
// code 1 when there is no "OstrelTrayWindow".
#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include <initializer_list>

int main() {
    HWND window = FindWindowExW(nullptr, nullptr, L"OstrelTrayWindow", nullptr);
    if (window == nullptr) return 1;
    constexpr UINT icon_event = WM_APP + 1;  // the icon's callback message
    constexpr WORD icon_id = 1;
    for (const UINT event : {UINT(NIN_KEYSELECT), UINT(NIN_KEYSELECT), UINT(WM_LBUTTONDBLCLK)}) {
        DWORD_PTR ignored = 0;
        // Version 4: the event in the low word, the icon's id in the high one.
        if (!SendMessageTimeoutW(window, icon_event, 0, MAKELPARAM(event, icon_id), SMTO_ABORTIFHUNG, 30000,
                                 &ignored)) {
            return 1;
        }
    }
    return 0;
}
#else
int main() { return 2; }  // the notification area's messages exist only on Windows
#endif
