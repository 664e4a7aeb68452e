// When the status card opens and closes on Windows: what the user does at the
// icon and in the card (and what the shell reports of it) in, what the card
// window must do out. Pure, so the rules hold where the shell differs from
// Wine. A hover shows the shell's own tooltip (NIF_SHOWTIP) and no card:
// Windows 11 builds drop or misfire NIN_POPUPOPEN, and Wine never sends it.
//
// The foreground: Windows lets the icon's process take it while the click on
// the icon lasts, and refuses it later to a process the user is not working
// with ("SetForegroundWindow function" on learn.microsoft.com). So the click
// takes it at once, and a card that still did not get it (the user clicked or
// typed elsewhere meanwhile) never hears of a deactivation: it closes when
// another program's window comes to the foreground instead.
#pragma once

#include <cstdint>
#include <optional>

namespace ostrel {

enum class CardGesture {
    press,               // the left button went down on the icon
    click,               // it came up (WM_LBUTTONUP, or NIN_SELECT for the same click)
    double_click,        // WM_LBUTTONDBLCLK
    click_time_passed,   // the double-click time after a click ran out
    menu,                // the context menu is about to open
    key_select,          // Enter or Space on the icon (NIN_KEYSELECT)
    escape,              // Esc in the card
    log_key,             // Enter or L in the card: the keyboard's way to the log
    foreground_changed,  // another program's window came to the foreground
};

// The card and the clock as they are when the gesture arrives.
struct CardSituation {
    bool open = false;
    bool just_deactivated = false;  // a press elsewhere closed it a moment ago
    std::uint64_t now_ms = 0;
    std::uint32_t double_click_ms = 500;
};

struct CardGestureState {
    bool click_pending = false;  // a click waits for the double-click time
    bool click_closes = false;   // and when it passes, it closes the card
    bool press_seen = false;
    bool press_closes = false;
    std::optional<std::uint64_t> double_click_at;
    bool operator==(const CardGestureState&) const = default;
};

struct CardActions {
    bool take_foreground = false;    // now, while the click or key on the icon grants it
    bool start_click_timer = false;  // for the double-click time
    bool cancel_click_timer = false;
    bool open = false;  // beside the icon, taking the foreground and the keyboard
    bool close = false;
    bool return_focus = false;  // to the notification area (NIM_SETFOCUS)
    bool open_log = false;
    bool operator==(const CardActions&) const = default;
};

struct CardGestureStep {
    CardActions actions;
    CardGestureState next;
};

// A single click toggles the card once the double-click time passes without
// a second click; a double click opens the log and no card; a press that
// took the activation from an open card closed it and opens nothing. Enter
// on the icon opens the card at once; Esc closes it and hands the keyboard
// back to the notification area.
CardGestureStep card_gesture_step(const CardGestureState& state, CardGesture gesture, const CardSituation& now);

}  // namespace ostrel
