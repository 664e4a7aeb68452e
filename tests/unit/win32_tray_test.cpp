// The real notification-area facility: resources over many presentations,
// the shell's view of the icon, and the tooltip as the shell is handed it.
#include <gtest/gtest.h>

#ifdef _WIN32

#include <windows.h>
#include <shellapi.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "../support/win32_gui_counts.hpp"
#include "../support/wine_notify_record.hpp"
#include "app/exit.hpp"
#include "app/tray.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "platform/tray.hpp"
#include "platform/wait_sources.hpp"

namespace {

using ostrel::PollOutcome;
using ostrel::RouterStatusDto;

// Passing the last match back in makes the search go on behind it through the top-level windows.
// The process check matters because another running copy may own a window of the same class. Null
// means this process has none, which the tests also use to see that the window is gone.
HWND our_window() {
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, L"OstrelTrayWindow", nullptr)) != nullptr) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId()) return window;
    }
    return nullptr;
}

// Whether the shell holds our icon: only an icon it knows can be modified.
bool shell_has_icon(HWND window) {
    // Window handle and number 1 together name the icon to the shell, so this number has to match
    // the one the tray registers. The state mask stays zero, so the request alters no state bit
    // and only its success tells anything.
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = window;
    d.uID = 1;
    d.uFlags = NIF_STATE;  // changes nothing that shows
    return Shell_NotifyIconW(NIM_MODIFY, &d) != FALSE;
}

// Wine without an X display can create no window at all.
bool can_create_windows() {
    // STATIC is a system class, so the probe needs no registration of its own, and without
    // WS_VISIBLE it never shows.
    HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (probe == nullptr) return false;
    DestroyWindow(probe);
    return true;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave only the helper and the test would run on.
#define REQUIRE_WINDOWS() \
    if (!can_create_windows()) GTEST_SKIP() << "no display to create windows on (under Wine: run with xvfb-run)"

// Empties this thread's queue without blocking: PeekMessageW returns zero as soon as nothing is
// left, where GetMessageW would wait for the next message.
void pump_messages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

using ostrel::test_support::GuiCounts;
using ostrel::test_support::gui_counts;

// Tests pick entries by index (0 the error, 1 green, 2 amber), so new outcomes belong at the end.
// The long address has 7 + 40 * 3 = 127 UTF-16 units, since each circle takes two and the x one;
// two such rows cannot fit a tooltip of 127 units.
std::vector<PollOutcome> varied_outcomes() {
    std::string long_url = "http://";
    for (int i = 0; i < 40; ++i) long_url += "\U0001F7E2x";
    return {
        std::string("error sending request for url (http://127.0.0.1:9/router/status)"),
        RouterStatusDto{"http://a", {{"http://a", true, 0}, {"http://b", false, 3}}},  // green
        RouterStatusDto{std::nullopt, {{"http://a", true, 4}}},                      // amber
        RouterStatusDto{std::nullopt, {}},                                           // red
        RouterStatusDto{std::nullopt, {{long_url, true, 0}, {long_url, true, 1}}},   // tooltip past the shell's field
    };
}

// The handle is declared outside the inner block so that it can still be checked after the tray's
// destructor has run.
TEST(Win32Tray, IconIsInTheShellFromCreationUntilRelease) {
    REQUIRE_WINDOWS();
    HWND window = nullptr;
    {
        auto tray = ostrel::Tray::create("http://router");
        window = our_window();
        ASSERT_NE(window, nullptr);
        EXPECT_FALSE(IsWindowVisible(window));
        EXPECT_TRUE(shell_has_icon(window));
        tray.present("http://router", varied_outcomes()[1]);
        EXPECT_TRUE(shell_has_icon(window));
    }
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(our_window(), nullptr);
}

TEST(Win32Tray, IconComesBackWhenTheTaskbarIsCreatedAgain) {
    REQUIRE_WINDOWS();
    auto tray = ostrel::Tray::create("http://router");
    HWND window = our_window();
    ASSERT_NE(window, nullptr);
    // What an Explorer restart looks like to us: the icon is gone, then the broadcast comes.
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = window;
    d.uID = 1;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
    ASSERT_FALSE(shell_has_icon(window));
    // The same string gives the same message number throughout the session, so this matches the
    // number a real broadcast carries. SendMessageW returns only after the window procedure has
    // handled it, so the icon can be checked on the next line without pumping.
    SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(shell_has_icon(window));
    tray.present("http://router", varied_outcomes()[0]);
    EXPECT_TRUE(shell_has_icon(window));
}

// Compares the process's GUI object counts before and after many updates, so a single handle
// leaked per update would show up as a large difference. Both snapshots follow the same outcome:
// the warm-up ends at 19 % 5 = 4 and the long run at 999 % 5 = 4, so what the tray holds for its
// current image is alike in both.
TEST(Win32Tray, HandleCountsStayFlatOverAThousandPresentations) {
    REQUIRE_WINDOWS();
    auto tray = ostrel::Tray::create("http://router");
    ASSERT_TRUE(shell_has_icon(our_window()));
    const std::vector<PollOutcome> outcomes = varied_outcomes();
    // Warm-up: the first cycles load cursors and fonts once for the process.
    for (int i = 0; i < 20; ++i) tray.present("http://router", outcomes[i % outcomes.size()]);
    pump_messages();
    const GuiCounts before = gui_counts();
    // Two counts of zero would be equal too, and the comparison at the end would then prove
    // nothing.
    ASSERT_GT(before.gdi, 0);
    ASSERT_GT(before.user, 0);
    for (int i = 0; i < 1000; ++i) {
        tray.present("http://router", outcomes[i % outcomes.size()]);
        if (i % 50 == 0) pump_messages();
    }
    pump_messages();
    const GuiCounts after = gui_counts();
    EXPECT_EQ(after.gdi, before.gdi);
    EXPECT_EQ(after.user, before.user);
}

// A stand-in for the taskbar inside this process: Wine's Shell_NotifyIconW
// hands each request to the first "Shell_TrayWnd" window as WM_COPYDATA with
// the NIM_ code in dwData. It accepts or refuses as the test says.
class FakeShell {
public:
    // The object's address travels through the last argument of CreateWindowExW to the window
    // procedure, which keeps it with the window. The object must therefore stay where it is while
    // the window exists.
    FakeShell() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &FakeShell::proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"Shell_TrayWnd";
        registered_ = RegisterClassExW(&wc) != 0;
        // Top-level windows are searched from the top of the Z order, so being topmost helps this
        // window to be found before another of the same class. Whether that worked is checked by
        // intercepts().
        window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"Shell_TrayWnd", L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, wc.hInstance, this);
    }
    ~FakeShell() {
        // The window goes first, since a class cannot be unregistered while a window of it exists.
        if (window_) DestroyWindow(window_);
        if (registered_) UnregisterClassW(L"Shell_TrayWnd", GetModuleHandleW(nullptr));
    }
    // Only where the requests reach this window (Wine) does the test mean anything.
    bool intercepts() const {
        // Three things must hold: the window was created, a search by class finds this one first,
        // and ntdll exports Wine's version function. On Windows itself the export is absent, so
        // the tests that ask this skip there.
        return window_ != nullptr && FindWindowW(L"Shell_TrayWnd", nullptr) == window_ &&
               GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    }
    int count(DWORD kind) const { return static_cast<int>(std::count(requests.begin(), requests.end(), kind)); }

    bool accept = false;
    // Posted to the icon for each notice, as the shell tells the notice's end.
    std::optional<UINT> answer;
    std::vector<DWORD> requests;  // NIM_ADD, NIM_MODIFY, ... in arrival order
    std::vector<std::wstring> notices;  // "title|text" of each request that carries NIF_INFO
    std::vector<DWORD> info_flags;  // dwInfoFlags of each request that carries NIF_INFO
    std::vector<unsigned> icon_sides;  // of each NIM_ADD or NIM_MODIFY that carries an icon

private:
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
        }
        auto* self = reinterpret_cast<FakeShell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_COPYDATA && self != nullptr) {
            const auto& data = *reinterpret_cast<COPYDATASTRUCT*>(lparam);
            self->requests.push_back(static_cast<DWORD>(data.dwData));
            const auto icon = ostrel::test_support::wine_notify_icon_size(data);
            if (icon && (data.dwData == NIM_ADD || data.dwData == NIM_MODIFY)) {
                self->icon_sides.push_back(icon->width == icon->height ? icon->width : 0);
            }
            if (const auto info = ostrel::test_support::wine_notify_info_flags(data)) {
                self->info_flags.push_back(*info);
            }
            const auto owner = ostrel::test_support::wine_notify_owner(data);
            // The shell keeps what NIM_ADD and NIM_SETVERSION said of the icon.
            if (data.dwData == NIM_ADD) self->callback = owner.callback;
            if (data.dwData == NIM_SETVERSION) self->version = owner.version;
            if (const auto info = ostrel::test_support::wine_notify_info(data)) {
                self->notices.push_back(info->title + L"|" + info->text);
                if (self->answer) {
                    // The form of a version 4 icon: the event in LOWORD(lParam).
                    const bool v4 = self->version == NOTIFYICON_VERSION_4;
                    PostMessageW(owner.window, self->callback, v4 ? 0 : owner.id,
                                 v4 ? MAKELPARAM(*self->answer, owner.id) : *self->answer);
                }
            }
            return self->accept;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    bool registered_ = false;
    HWND window_ = nullptr;
    UINT callback = 0;
    UINT version = 0;
};

// Stands where a plain sleep would leave this thread's window messages unhandled. The deadline
// always ends the wait as far as the tests care, so its result is dropped.
void serve_ui_for(std::chrono::milliseconds time) {
    (void)ostrel::platform::wait_until(nullptr, std::chrono::steady_clock::now() + time);
}

TEST(Win32Tray, WaitsForATaskbarThatIsNotThereYet) {
    REQUIRE_WINDOWS();
    FakeShell shell;
    if (!shell.intercepts()) GTEST_SKIP() << "the shell's requests do not reach a stand-in here";
    {
        auto tray = ostrel::Tray::create("http://router");  // no taskbar: not a failure yet
        // The number of tries made during creation is not fixed, so later counts are measured
        // against this one.
        const int first_tries = shell.count(NIM_ADD);
        EXPECT_GE(first_tries, 1);
        tray.present("http://router", varied_outcomes()[2]);  // kept for later, not sent
        // Each try to add is paired with one probing NIM_MODIFY, so an update sent by present()
        // would make the two counts differ.
        EXPECT_EQ(shell.count(NIM_MODIFY), shell.count(NIM_ADD));  // only the "already there?" probes
        // At about one try a second, 2.5 seconds leave room for two more, with half a second to
        // spare.
        serve_ui_for(std::chrono::milliseconds(2500));
        EXPECT_GE(shell.count(NIM_ADD), first_tries + 2) << "retried about every second";

        shell.accept = true;
        serve_ui_for(std::chrono::milliseconds(1500));
        ASSERT_FALSE(shell.requests.empty());
        const int adds = shell.count(NIM_ADD);
        EXPECT_EQ(shell.count(NIM_SETVERSION), 1);
        serve_ui_for(std::chrono::milliseconds(2000));
        EXPECT_EQ(shell.count(NIM_ADD), adds) << "no retries once placed";

        shell.requests.clear();
        tray.present("http://router", varied_outcomes()[1]);
        const std::vector<DWORD> updates{NIM_MODIFY, NIM_MODIFY};  // image, tooltip
        EXPECT_EQ(shell.requests, updates);
        shell.requests.clear();
    }
    EXPECT_EQ(shell.requests, std::vector<DWORD>{NIM_DELETE});
}

TEST(Win32Tray, GivesUpWhenTheTaskbarNeverComes) {
    REQUIRE_WINDOWS();
    FakeShell shell;
    if (!shell.intercepts()) GTEST_SKIP() << "the shell's requests do not reach a stand-in here";
    // A limit of 2 seconds replaces the default one; the same figure appears in the expected
    // message.
    auto tray = ostrel::Tray::create(
        "http://router", ostrel::platform::create_tray_facility(std::chrono::milliseconds(2000)));
    tray.present("http://router", varied_outcomes()[0]);  // still waiting: fine
    // Runs past the limit by about one retry interval, so the tray has noticed that its time is up
    // before the next present().
    serve_ui_for(std::chrono::milliseconds(3100));
    testing::internal::CaptureStderr();
    try {
        tray.present("http://router", varied_outcomes()[0]);
        ADD_FAILURE() << "no ExitRequest";
    } catch (const ostrel::ExitRequest& exit) {
        EXPECT_EQ(exit.code, 101);
    }
    // Flushes what is still queued for the console before the capture is read; otherwise the text
    // could be missing from the comparison.
    ostrel::platform::flush_console(std::chrono::steady_clock::time_point::max());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to create tray icon: the notification area did not accept the icon within 2 seconds\n");
    const int adds = shell.count(NIM_ADD);
    serve_ui_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(shell.count(NIM_ADD), adds) << "no retries after giving up";
}

// No time is served between the message and the check, so the icon can only have been placed by
// the message itself and not by a periodic retry.
TEST(Win32Tray, TaskbarCreatedPlacesAWaitingIconAtOnce) {
    REQUIRE_WINDOWS();
    FakeShell shell;
    if (!shell.intercepts()) GTEST_SKIP() << "the shell's requests do not reach a stand-in here";
    auto tray = ostrel::Tray::create("http://router");
    shell.accept = true;
    shell.requests.clear();
    SendMessageW(our_window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    const std::vector<DWORD> placed{NIM_ADD, NIM_SETVERSION};
    EXPECT_EQ(shell.requests, placed);
}

// The shell gets the icon at its small-icon size for the taskbar's DPI as
// measured when the image is drawn: at creation, at every poll (a hidden
// window need not be sent WM_DPICHANGED), at once on WM_DPICHANGED (the size
// measured, whatever DPI the message names), and when the taskbar is created
// anew.
TEST(Win32Tray, IconIsDrawnAtTheSizeOfTheTaskbarsDpiWhenItIsDrawn) {
    REQUIRE_WINDOWS();
    FakeShell shell;
    if (!shell.intercepts()) GTEST_SKIP() << "the shell's requests do not reach a stand-in here";
    shell.accept = true;
    unsigned dpi = 96;
    auto tray = ostrel::Tray::create(
        "http://router", ostrel::platform::create_tray_facility(std::chrono::minutes(2), [&dpi] { return dpi; }));
    EXPECT_EQ(shell.icon_sides, std::vector<unsigned>{16});
    struct Case {
        unsigned dpi;
        unsigned side;
    };
    for (const Case c : {Case{120, 20}, Case{144, 24}, Case{168, 28}, Case{192, 32}, Case{96, 16}}) {
        SCOPED_TRACE(c.dpi);
        dpi = c.dpi;
        shell.icon_sides.clear();
        tray.present("http://router", varied_outcomes()[2]);  // no message told of the change
        EXPECT_EQ(shell.icon_sides, std::vector<unsigned>{c.side});
    }
    dpi = 144;
    shell.icon_sides.clear();
    RECT suggested{0, 0, 0, 0};
    SendMessageW(our_window(), WM_DPICHANGED, MAKEWPARAM(120, 120), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(shell.icon_sides, std::vector<unsigned>{24});  // the same icon, drawn again
    shell.icon_sides.clear();
    SendMessageW(our_window(), WM_DPICHANGED, MAKEWPARAM(144, 144), 0);
    EXPECT_TRUE(shell.icon_sides.empty()) << "no new drawing for an unchanged size";
    dpi = 192;
    SendMessageW(our_window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_EQ(shell.icon_sides, std::vector<unsigned>{32});
}

TEST(Win32Tray, ShellTooltipIsWholeUpToItsFieldAndCutOnACodePointBoundary) {
    const std::string pair = "\U0001F534";  // two UTF-16 units
    struct Case {
        const char* name;
        std::string text;
        std::size_t units;
    };
    // The field holds 128 units with its terminator, which leaves 127. With 126 letters before it,
    // a pair would fill units 127 and 128, so the cut falls back to 126. A hundred pairs make 200
    // units, and 63 whole pairs are the most that fit: 126.
    const Case cases[] = {
        {"short", "Ostrel Status", 13},
        {"exactly the room", std::string(127, 'a'), 127},
        {"one unit over", std::string(128, 'a'), 127},
        {"pair ends at the room", std::string(125, 'a') + pair, 127},
        {"pair would straddle the cut", std::string(126, 'a') + pair + "tail", 126},
        {"pairs only", [&] { std::string s; for (int i = 0; i < 100; ++i) s += pair; return s; }(), 126},
        {"line feeds count as units", std::string(63, 'a') + "\n" + std::string(100, 'b'), 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string tip = ostrel::platform::shell_tooltip(c.text);
        EXPECT_EQ(tip.size(), c.units);
        const std::u16string whole = ostrel::utf16_from_utf8(c.text);
        EXPECT_EQ(whole.compare(0, tip.size(), tip), 0) << "not a prefix";
        // back() on an empty string is undefined, so the test stops here first. A last unit from
        // 0xD800 to 0xDBFF is the first half of a pair whose second half was cut off.
        ASSERT_FALSE(tip.empty());
        EXPECT_FALSE(tip.back() >= 0xD800 && tip.back() <= 0xDBFF) << "split pair";
    }
}

// A notice's title and text fields: 64 and 256 units, terminator included.
TEST(Win32Tray, ShellFieldsOfANoticeAreCutOnACodePointBoundary) {
    const std::string pair = "\U0001F534";
    struct Case {
        std::size_t field;
        std::string text;
        std::size_t units;
    };
    // The expected size is at most field - 1. For 64, 62 letters and a pair need 64 units where 63
    // fit, so the pair is dropped whole; for 256, 253 letters and a pair make exactly 255 and
    // stay.
    const Case cases[] = {
        {64, "Ostrel router down", 18},
        {64, std::string(63, 'a'), 63},
        {64, std::string(64, 'a'), 63},
        {64, std::string(62, 'a') + pair, 62},
        {256, std::string(255, 'b'), 255},
        {256, std::string(300, 'b'), 255},
        {256, std::string(253, 'b') + pair, 255},
        {256, std::string(254, 'b') + pair + "x", 254},
    };
    for (const Case& c : cases) {
        const std::u16string field = ostrel::platform::shell_field(c.text, c.field);
        EXPECT_EQ(field.size(), c.units) << c.field << " " << c.text.size();
        EXPECT_EQ(ostrel::utf16_from_utf8(c.text).compare(0, field.size(), field), 0) << "not a prefix";
    }
}

TEST(Win32Tray, ANoticeGoesToTheShellOnlyOnceTheIconIsThere) {
    REQUIRE_WINDOWS();
    FakeShell shell;
    if (!shell.intercepts()) GTEST_SKIP() << "the shell's requests do not reach a stand-in here";
    auto tray = ostrel::Tray::create("http://router");
    shell.requests.clear();
    // Not placed yet: dropped, and said so, so that it counts for nothing.
    EXPECT_EQ(tray.notify({ostrel::NoticeKind::down, "Ostrel router unreachable", "refused"}),
              ostrel::NoticeFate::dropped);
    EXPECT_TRUE(shell.requests.empty());
    EXPECT_FALSE(tray.notice_news().deliverable_again);
    shell.accept = true;
    serve_ui_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(tray.notice_news().deliverable_again) << "the icon is in: notices can go out again";
    EXPECT_FALSE(tray.notice_news().deliverable_again) << "told once";
    shell.requests.clear();
    EXPECT_EQ(tray.notify({ostrel::NoticeKind::back, "Ostrel router back", std::string(400, 'x')}),
              ostrel::NoticeFate::delivered);
    EXPECT_EQ(shell.requests, std::vector<DWORD>{NIM_MODIFY});
    // The icon's own image, large, instead of the information sign, and no
    // notice in a new user's first hour.
    EXPECT_EQ(shell.info_flags, std::vector<DWORD>{NIIF_USER | NIIF_LARGE_ICON | NIIF_RESPECT_QUIET_TIME});
}

// Tells whether a wait went on after the messages already queued: asked
// only when those did not end it; then ends it at once.
struct WaitWentOn final : ostrel::platform::WaitSource {
    bool went_on = false;
    Interest interest() override {
        went_on = true;
        return {nullptr, std::chrono::steady_clock::now()};
    }
    std::optional<ostrel::platform::WaitEnd> dispatch(const Woken&) override { return ostrel::platform::WaitEnd::quit; }
};

// The icon of an ending start's notice stays until the shell says the notice
// has gone (clicked, timed out, hidden), then leaves; the shell's other news
// of it keeps it waiting.
TEST(Win32Tray, AnEndingNoticeLastsUntilTheShellSaysItIsGone) {
    REQUIRE_WINDOWS();
    const struct {
        UINT answer;
        bool ends;
    } cases[] = {
        {NIN_BALLOONUSERCLICK, true}, {NIN_BALLOONTIMEOUT, true}, {NIN_BALLOONHIDE, true},
        {NIN_BALLOONSHOW, false},     {WM_MOUSEMOVE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        FakeShell shell;
        if (!shell.intercepts()) GTEST_SKIP() << "the shell's requests do not reach a stand-in here";
        shell.accept = true;
        shell.answer = c.answer;
        WaitWentOn probe;
        {
            const ostrel::platform::WaitSourceRegistration watching(probe);
            ostrel::platform::show_ending_notice("Ostrel Tray stopped", "Failed to parse config TOML: x",
                                                 std::chrono::hours(1));
        }
        EXPECT_EQ(probe.went_on, !c.ends);
        const std::vector<DWORD> requests{NIM_ADD, NIM_SETVERSION, NIM_MODIFY, NIM_DELETE};
        EXPECT_EQ(shell.requests, requests);
        EXPECT_EQ(shell.notices, std::vector<std::wstring>{L"Ostrel Tray stopped|Failed to parse config TOML: x"});
        pump_messages();
    }
}

}  // namespace

#else

TEST(Win32Tray, OnlyOnWindows) { GTEST_SKIP() << "the notification area exists on Windows only"; }

#endif
