// shell_probe: a stand-in for the notification area under Wine, to see the
// icon a program hands the shell. Wine's Shell_NotifyIconW passes each request
// to the first "Shell_TrayWnd" window (tests/support/wine_notify_record.hpp).
//
// Prints "ready" once its window is there, then one line per request that
// carries an icon: "add 24x24", "modify 24x24"; with "tips" after the
// seconds, one line per request that carries a tooltip instead: "tip add
// showtip <text>" ("noshowtip" without NIF_SHOWTIP); with "notices", "add",
// "info <title>\t<text>" for each notice (NIF_INFO) and "delete". Texts in
// UTF-8, a line feed as \n, a backslash as \\. After "notices", "userclick",
// "timeout" or "hide" answers each notice at once, as the shell does once a
// balloon is clicked, times out or goes (NIN_BALLOONUSERCLICK,
// NIN_BALLOONTIMEOUT, NIN_BALLOONHIDE, in the form of the icon's
// NIM_SETVERSION), and prints "answer <it>" once it is posted. Accepts every
// request. Per-monitor DPI aware, as Explorer is, so its window has the
// display's DPI. Ends after `seconds` (default 60; 0: never). Built for
// Windows only.
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../support/wine_notify_record.hpp"

namespace {

enum class Mode { sizes, tips, notices };
Mode mode = Mode::sizes;
const char* answer_name = nullptr;  // with notices: the answer to each
UINT answer_event = 0;
// What the icon's NIM_ADD and NIM_SETVERSION said (one icon at a time).
UINT icon_callback = 0;
UINT icon_version = 0;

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

// "Shell_NotifyIconW function" (learn.microsoft.com): a version 4 icon gets
// the event in LOWORD(lParam) and its uID in HIWORD, the anchor in wParam;
// an older one the uID in wParam and the event in lParam.
void notice_request(const COPYDATASTRUCT& data) {
    using namespace ostrel::test_support;
    const NotifyIconOwner owner = wine_notify_owner(data);
    if (data.dwData == NIM_ADD) {
        icon_callback = owner.callback;
        icon_version = 0;
        std::printf("add\n");
    }
    if (data.dwData == NIM_DELETE) std::printf("delete\n");
    if (data.dwData == NIM_SETVERSION) icon_version = owner.version;
    const auto info = wine_notify_info(data);
    if (info && data.dwData == NIM_MODIFY) {
        std::printf("info %s\t%s\n", utf8_line(info->title).c_str(), utf8_line(info->text).c_str());
        if (answer_name != nullptr) {
            const bool v4 = icon_version == NOTIFYICON_VERSION_4;
            PostMessageW(owner.window, icon_callback, v4 ? 0 : owner.id,
                         v4 ? MAKELPARAM(answer_event, owner.id) : answer_event);
            std::printf("answer %s\n", answer_name);
        }
    }
    std::fflush(stdout);
}

LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA) {
        const auto& data = *reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        const char* kind = data.dwData == NIM_ADD ? "add" : data.dwData == NIM_MODIFY ? "modify" : nullptr;
        const auto icon = ostrel::test_support::wine_notify_icon_size(data);
        if (mode == Mode::notices) {
            notice_request(data);
        } else if (mode == Mode::tips) {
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
    if (argc > 2 && std::strcmp(argv[2], "tips") == 0) mode = Mode::tips;
    if (argc > 2 && std::strcmp(argv[2], "notices") == 0) mode = Mode::notices;
    if (argc > 3) {
        const struct {
            const char* name;
            UINT event;
        } answers[] = {{"userclick", NIN_BALLOONUSERCLICK}, {"timeout", NIN_BALLOONTIMEOUT}, {"hide", NIN_BALLOONHIDE}};
        for (const auto& a : answers) {
            if (std::strcmp(argv[3], a.name) == 0) {
                answer_name = a.name;
                answer_event = a.event;
            }
        }
        if (answer_name == nullptr) return 2;
    }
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
    if (seconds > 0) SetTimer(window, 1, static_cast<UINT>(seconds) * 1000, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    DestroyWindow(window);
    return 0;
}
