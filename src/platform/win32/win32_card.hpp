// The status card on Windows: a small window of our own beside the
// notification-area icon, as the shell's own flyouts are, that shows the
// card the core composed. The icon's window decides when it opens and closes.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/card_gestures.hpp"
#include "core/status_card.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

// The rows a card keeps of a document: more than any work area has room for
// (16,384 pixels at the smallest row height), so the rows it draws and its
// "and N more" come out as from every row.
inline constexpr std::size_t max_card_rows = 1024;

// The card's colours. In a high-contrast theme all of them are the theme's
// own (`sys_colour` is GetSysColor), every mark in the text's colour;
// otherwise the light or dark app mode's.
struct CardPalette {
    COLORREF background, text, secondary, border;
    bool plain_marks;  // the marks told apart by shape only
    COLORREF mark(CardMark m) const;
    bool operator==(const CardPalette&) const = default;
};
using SysColour = DWORD(WINAPI*)(int index);
CardPalette card_palette(bool high_contrast, bool light_apps, SysColour sys_colour);

class Win32Card {
public:
    Win32Card();
    ~Win32Card();
    Win32Card(const Win32Card&) = delete;
    Win32Card& operator=(const Win32Card&) = delete;

    // The card to show from now on; an open card is laid out and drawn anew.
    void set(const StatusCard& card);

    // Opens the card beside `icon` (screen pixels), taking the foreground and
    // the keyboard where Windows grants them, so that a click elsewhere
    // closes it and its keys reach it. The window is made on the first open,
    // owned by `owner` (so it gets no taskbar button); an error says why there
    // is none.
    Result<> open(HWND owner, const RECT& icon);
    void close();
    // Closed because the user went elsewhere (a press outside, another
    // window in front).
    void close_deactivated();
    // Where the card's keys go: Esc (CardGesture::escape), Enter and L
    // (CardGesture::log_key).
    void on_key(std::function<void(CardGesture)> handler) { on_key_ = std::move(handler); }

    bool is_open() const;
    // Whether a click elsewhere closed the card in the last `within_ms`: when
    // that click was on the icon, it must not open the card again.
    bool deactivated_within(DWORD within_ms) const;

    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

private:
    struct Layout;

    Result<> make_window(HWND owner);
    void lay_out_and_place();
    // The sections of several routers, below the header and summary.
    void lay_out_sections(HDC dc, Layout& l, int fixed, int content, int work_width, int work_height);
    void place(std::unique_ptr<Layout> l, const MONITORINFO& info);
    void set_window_text(std::string text);
    void paint(HDC dc) const;
    bool handle(UINT message, WPARAM wparam, LPARAM lparam);

    HWND window_ = nullptr;
    bool class_registered_ = false;
    StatusCard card_;
    RECT icon_{};
    std::function<void(CardGesture)> on_key_;
    std::string window_text_;  // as last set
    std::optional<ULONGLONG> deactivated_at_;
    std::unique_ptr<Layout> layout_;
};

}  // namespace ostrel::platform
