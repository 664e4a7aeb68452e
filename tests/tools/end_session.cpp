// end_session: what Windows does to the program's windows at logoff. Sends
// WM_QUERYENDSESSION to each "OstrelTrayWindow" and prints "query <answer>",
// then WM_ENDSESSION (the session ends) and prints "ended". Exit code 1 when
// there is no such window.
#ifdef _WIN32
#include <windows.h>

#include <cstdio>

int main() {
    HWND window = FindWindowExW(nullptr, nullptr, L"OstrelTrayWindow", nullptr);
    if (window == nullptr) return 1;
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &answer);
    std::printf("query %u\n", static_cast<unsigned>(answer));
    std::fflush(stdout);
    DWORD_PTR ignored = 0;
    // The program ends while handling it, so the call may report no answer.
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &ignored);
    std::printf("ended\n");
    return 0;
}
#else
int main() { return 2; }  // logoff messages exist only on Windows
#endif
