// The status card's window: where it lies while it is open, what its text
// tells a screen reader, and its colours in a high-contrast theme.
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

// Every place a window of this thread is moved to, as its procedure is told;
// and every text it is given.
std::vector<POINT>* moves = nullptr;
int* texts_set = nullptr;

LRESULT CALLBACK record_moves(int code, WPARAM wparam, LPARAM lparam) {
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lparam);
    if (code == HC_ACTION && moves != nullptr && call->message == WM_WINDOWPOSCHANGING) {
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(call->lParam);
        if ((pos->flags & SWP_NOMOVE) == 0) moves->push_back({pos->x, pos->y});
    }
    if (code == HC_ACTION && texts_set != nullptr && call->message == WM_SETTEXT) ++*texts_set;
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

std::wstring text_of(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The card of a router with `rows` idle backends, as core composes it.
ostrel::StatusCard card_with(std::size_t rows, const char* footer) {
    ostrel::RouterStatusDto status;
    for (std::size_t i = 0; i < rows; ++i) status.backends.push_back({"http://b", true, 0});
    ostrel::StatusCard card = ostrel::compose_card("http://router", ostrel::PollOutcome{status});
    card.footer = footer;
    return card;
}

// The window that owns the card, as the icon's window does.
struct OwnerWindow {
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ~OwnerWindow() {
        if (window != nullptr) DestroyWindow(window);
    }
};

// A poll redraws an open card in place: it never leaves the icon's side on
// the way, which the user would see as a jump to the corner of the screen.
TEST(Win32Card, AnOpenCardIsRedrawnWhereItLies) {
    if (!can_create_windows()) GTEST_SKIP() << "no display to create windows on (under Wine: run with xvfb-run)";
    const OwnerWindow owner;
    ASSERT_NE(owner.window, nullptr);
    {
        ostrel::platform::Win32Card card;
        card.set(card_with(3, "Updated 10:00:00 \u00B7 changed 10:00:00"));
        RECT work{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        const RECT icon{work.right - 40, work.bottom - 20, work.right - 24, work.bottom - 4};
        ASSERT_TRUE(card.open(owner.window, icon).ok());
        ASSERT_TRUE(card.is_open());

        std::vector<POINT> seen;
        moves = &seen;
        HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, &record_moves, nullptr, GetCurrentThreadId());
        ASSERT_NE(hook, nullptr);
        card.set(card_with(3, "Updated 10:00:02 \u00B7 changed 10:00:00"));
        UnhookWindowsHookEx(hook);
        moves = nullptr;

        for (const POINT& at : seen) {
            EXPECT_TRUE(at.x > work.left + (work.right - work.left) / 2 &&
                        at.y > work.top + (work.bottom - work.top) / 2)
                << "moved to " << at.x << "," << at.y << " while open";
        }
    }
}

// A screen reader on the card announces each change of its text: a poll that
// only moves the footer's times changes nothing there, and the times are
// not part of it.
TEST(Win32Card, TheWindowTextLeavesOutTheTimesAndChangesOnlyWithTheRest) {
    if (!can_create_windows()) GTEST_SKIP() << "no display to create windows on (under Wine: run with xvfb-run)";
    const OwnerWindow owner;
    ASSERT_NE(owner.window, nullptr);
    {
        ostrel::platform::Win32Card card;
        card.set(card_with(1, "Updated 10:00:00 \u00B7 changed 10:00:00"));
        ASSERT_TRUE(card.open(owner.window, RECT{500, 500, 516, 516}).ok());
        HWND window = FindWindowExW(nullptr, nullptr, L"OstrelStatusCard", nullptr);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(text_of(window), L"Router: http://router\n1 of 1 online\n\u25CF http://b: Online");

        int set = 0;
        texts_set = &set;
        HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, &record_moves, nullptr, GetCurrentThreadId());
        ASSERT_NE(hook, nullptr);
        card.set(card_with(1, "Updated 10:00:02 \u00B7 changed 10:00:00"));
        card.set(card_with(1, "Updated 10:00:04 \u00B7 changed 10:00:00"));
        EXPECT_EQ(set, 0) << "set again for new times alone";
        card.set(card_with(2, "Updated 10:00:06 \u00B7 changed 10:00:06"));
        EXPECT_EQ(set, 1);
        UnhookWindowsHookEx(hook);
        texts_set = nullptr;
        EXPECT_EQ(text_of(window).find(L"Updated"), std::wstring::npos);
    }
}

DWORD WINAPI contrast_colours(int index) {
    switch (index) {
    case COLOR_WINDOW: return RGB(0, 0, 0);
    case COLOR_WINDOWTEXT: return RGB(255, 255, 0);
    default: return RGB(1, 2, 3);  // a colour the card must not use
    }
}

// In a high-contrast theme the card takes the theme's window colours, all of
// them, and the marks are no longer told apart by colour (their shapes do it).
TEST(Win32Card, AHighContrastThemeGivesTheThemesColoursAndOneColourForEveryMark) {
    using ostrel::CardMark;
    using ostrel::platform::card_palette;
    const auto contrast = card_palette(true, true, &contrast_colours);
    const COLORREF yellow = RGB(255, 255, 0);
    EXPECT_EQ(contrast, (ostrel::platform::CardPalette{RGB(0, 0, 0), yellow, yellow, yellow, true}));
    EXPECT_EQ(card_palette(true, false, &contrast_colours), contrast) << "whatever the app mode";
    for (const CardMark mark : {CardMark::online, CardMark::busy, CardMark::offline}) {
        EXPECT_EQ(contrast.mark(mark), yellow);
    }

    for (const bool light : {true, false}) {
        SCOPED_TRACE(light ? "light" : "dark");
        const auto normal = card_palette(false, light, &contrast_colours);
        EXPECT_FALSE(normal.plain_marks);
        EXPECT_NE(normal.background, RGB(1, 2, 3));
        EXPECT_NE(normal.mark(CardMark::online), normal.mark(CardMark::offline));
        EXPECT_NE(normal.mark(CardMark::online), normal.mark(CardMark::busy));
    }
    EXPECT_NE(card_palette(false, true, &contrast_colours).background,
              card_palette(false, false, &contrast_colours).background);
}

}  // namespace

#else

TEST(Win32Card, OnlyOnWindows) { GTEST_SKIP() << "the status card exists on Windows only"; }

#endif
