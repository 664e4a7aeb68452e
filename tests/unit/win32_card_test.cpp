// The status card's window: where it lies while it is open.
#include <gtest/gtest.h>

#ifdef _WIN32

#include <windows.h>

#include <string>
#include <vector>

#include "core/status_card.hpp"
#include "platform/win32/win32_card.hpp"

namespace {

bool can_create_windows() {
    HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (probe == nullptr) return false;
    DestroyWindow(probe);
    return true;
}

// Every place a window of this thread is moved to, as its procedure is told.
std::vector<POINT>* moves = nullptr;

LRESULT CALLBACK record_moves(int code, WPARAM wparam, LPARAM lparam) {
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lparam);
    if (code == HC_ACTION && moves != nullptr && call->message == WM_WINDOWPOSCHANGING) {
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(call->lParam);
        if ((pos->flags & SWP_NOMOVE) == 0) moves->push_back({pos->x, pos->y});
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

ostrel::StatusCard card_with(std::size_t rows, const char* footer) {
    ostrel::StatusCard card;
    card.header = "Router: http://router";
    card.summary = std::to_string(rows) + " of " + std::to_string(rows) + " backends online";
    for (std::size_t i = 0; i < rows; ++i) card.rows.push_back({ostrel::CardMark::online, "http://b", false, "Online"});
    card.row_count = rows;
    card.footer = footer;
    return card;
}

// A poll redraws an open card in place: it never leaves the icon's side on
// the way, which the user would see as a jump to the corner of the screen.
TEST(Win32Card, AnOpenCardIsRedrawnWhereItLies) {
    if (!can_create_windows()) GTEST_SKIP() << "no display to create windows on (under Wine: run with xvfb-run)";
    HWND owner = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    {
        ostrel::platform::Win32Card card;
        card.set(card_with(3, "Updated 10:00:00 \u00B7 changed 10:00:00"));
        RECT work{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        const RECT icon{work.right - 40, work.bottom - 20, work.right - 24, work.bottom - 4};
        ASSERT_TRUE(card.open(owner, icon, true).ok());
        ASSERT_TRUE(card.is_open());

        std::vector<POINT> seen;
        moves = &seen;
        HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, &record_moves, nullptr, GetCurrentThreadId());
        ASSERT_NE(hook, nullptr);
        card.set(card_with(3, "Updated 10:00:02 \u00B7 changed 10:00:00"));
        UnhookWindowsHookEx(hook);
        moves = nullptr;

        for (const POINT& at : seen) {
            EXPECT_TRUE(at.x > work.left + (work.right - work.left) / 2 && at.y > work.top + (work.bottom - work.top) / 2)
                << "moved to " << at.x << "," << at.y << " while open";
        }
    }
    DestroyWindow(owner);
}

}  // namespace

#else

TEST(Win32Card, OnlyOnWindows) { GTEST_SKIP() << "the status card exists on Windows only"; }

#endif
