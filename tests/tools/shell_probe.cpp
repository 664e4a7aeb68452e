// shell_probe: a stand-in for the notification area under Wine, to see the
// icon a program hands the shell. Wine's Shell_NotifyIconW passes each request
// to the first "Shell_TrayWnd" window (tests/support/wine_notify_record.hpp).
//
// Prints "ready" once its window is there, then one line per request that
// carries an icon: "add 24x24", "modify 24x24"; with "tips" after the
// seconds, one line per request that carries a tooltip instead: "tip add
// showtip <text>" ("noshowtip" without NIF_SHOWTIP; the text in UTF-8, a line
// feed as \n, a backslash as \\). Accepts every request. Per-monitor DPI
// aware, as Explorer is, so its window has the display's DPI. Ends after
// `seconds` (default 60). Built for Windows only.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../support/wine_notify_record.hpp"

namespace {

bool tips = false;

std::string utf8_line(const std::wstring& text) {
    std::string utf8(text.size() * 3, '\0');
    utf8.resize(
        static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                     utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr)));
    std::string line;
    for (const char c : utf8) {
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\\') {
            line += "\\\\";
        } else {
            line += c;
        }
    }
    return line;
}

LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA) {
        const auto& data = *reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        const char* kind = data.dwData == NIM_ADD ? "add" : data.dwData == NIM_MODIFY ? "modify" : nullptr;
        const auto icon = ostrel::test_support::wine_notify_icon_size(data);
        if (tips) {
            const auto tip = ostrel::test_support::wine_notify_tip(data);
            if (kind != nullptr && tip) {
                const bool showtip = (ostrel::test_support::wine_notify_flags(data) & NIF_SHOWTIP) != 0;
                std::printf("tip %s %s %s\n", kind, showtip ? "showtip" : "noshowtip", utf8_line(*tip).c_str());
                std::fflush(stdout);
            }
        } else if (kind != nullptr && icon) {
            std::printf("%s %ux%u\n", kind, icon->width, icon->height);
            std::fflush(stdout);
        }
        return TRUE;
    }
    if (message == WM_TIMER) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    tips = argc > 2 && std::strcmp(argv[2], "tips") == 0;
    using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    if (auto set = reinterpret_cast<SetContext>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")))) {
        set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"Shell_TrayWnd";
    RegisterClassExW(&wc);
    // Topmost, so that it comes before any taskbar of Wine's own in the search.
    HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"Shell_TrayWnd", L"", WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, wc.hInstance, nullptr);
    if (window == nullptr || FindWindowW(L"Shell_TrayWnd", nullptr) != window) return 1;
    SetTimer(window, 1, static_cast<UINT>(seconds) * 1000, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    DestroyWindow(window);
    return 0;
}
