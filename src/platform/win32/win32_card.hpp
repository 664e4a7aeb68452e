// The status card on Windows: a small window of our own beside the
// notification-area icon, as the shell's own flyouts are, that shows the
// card the core composed. The icon's window decides when it opens and closes.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <optional>

#include "core/status_card.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

// The rows a card keeps of a document: more than any work area has room for
// (16,384 pixels at the smallest row height), so the rows it draws and its
// "and N more" come out as from every row.
inline constexpr std::size_t max_card_rows = 1024;

class Win32Card {
public:
    Win32Card();
    ~Win32Card();
    Win32Card(const Win32Card&) = delete;
    Win32Card& operator=(const Win32Card&) = delete;

    // The card to show from now on; an open card is laid out and drawn anew.
    void set(const StatusCard& card);

    // Opens the card beside `icon` (screen pixels). A card opened for a click
    // takes the keyboard, so Esc and a click elsewhere close it; one opened
    // for a hover leaves the focus where it is. The window is made on the
    // first open, owned by `owner` (so it gets no taskbar button); an error
    // says why there is none.
    Result<> open(HWND owner, const RECT& icon, bool for_hover);
    void close();

    bool is_open() const;
    bool opened_for_hover() const { return for_hover_; }
    // Whether a click elsewhere closed the card in the last `within_ms`: when
    // that click was on the icon, it must not open the card again.
    bool deactivated_within(DWORD within_ms) const;

    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

private:
    struct Layout;

    Result<> make_window(HWND owner);
    void lay_out_and_place();
    void paint(HDC dc) const;
    bool handle(UINT message, WPARAM wparam, LPARAM lparam);
    void close_on_deactivation();

    HWND window_ = nullptr;
    bool class_registered_ = false;
    StatusCard card_;
    RECT icon_{};
    bool for_hover_ = false;
    std::optional<ULONGLONG> deactivated_at_;
    std::unique_ptr<Layout> layout_;
};

}  // namespace ostrel::platform
