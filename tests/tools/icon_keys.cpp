// icon_keys: what the shell sends the program's icon (NOTIFYICON_VERSION_4)
// when the user presses Enter on it and then double-clicks it: NIN_KEYSELECT
// twice, then WM_LBUTTONDBLCLK, each handled before the next is sent; or
// only the events named, "keyselect" and "dblclick". Exit code 1 when there
// is no "OstrelTrayWindow".
#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    HWND window = FindWindowExW(nullptr, nullptr, L"OstrelTrayWindow", nullptr);
    if (window == nullptr) return 1;
    constexpr UINT icon_event = WM_APP + 1;  // the icon's callback message
    constexpr WORD icon_id = 1;
    std::vector<UINT> events{NIN_KEYSELECT, NIN_KEYSELECT, WM_LBUTTONDBLCLK};
    if (argc > 1) events.clear();
    for (int i = 1; i < argc; ++i)
        events.push_back(std::string(argv[i]) == "dblclick" ? WM_LBUTTONDBLCLK : NIN_KEYSELECT);
    for (const UINT event : events) {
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
