// When the status card opens and closes on Windows: what the user does at the
// icon (and what the shell reports of it) in, what the card window must do
// out. Pure, so the rules hold where the shell differs: Windows 10 and 11
// report a hover with NIN_POPUPOPEN and NIN_POPUPCLOSE (documented for a
// NOTIFYICON_VERSION_4 icon without NIF_SHOWTIP), Wine never does.
#pragma once

#include <cstdint>
#include <optional>

namespace ostrel {

enum class CardGesture {
    press,              // the left button went down on the icon
    click,              // it came up (WM_LBUTTONUP, or NIN_SELECT for the same click)
    double_click,       // WM_LBUTTONDBLCLK
    click_time_passed,  // the double-click time after a click ran out
    hover_start,        // NIN_POPUPOPEN
    hover_end,          // NIN_POPUPCLOSE
    menu,               // the context menu is about to open
    key_select,         // Enter on the icon (NIN_KEYSELECT)
};

// The card and the clock as they are when the gesture arrives.
struct CardSituation {
    bool open = false;
    bool for_hover = false;         // the open card was opened by a hover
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
    bool start_click_timer = false;  // for the double-click time
    bool cancel_click_timer = false;
    bool open_for_click = false;  // beside the icon, taking the keyboard
    bool open_for_hover = false;  // beside the icon, leaving the focus
    bool close = false;
    bool open_log = false;
    bool operator==(const CardActions&) const = default;
};

struct CardGestureStep {
    CardActions actions;
    CardGestureState next;
};

// A single click toggles the card once the double-click time passes without
// a second click; a double click opens the log and no card; a press that
// took the activation from an open card closed it and opens nothing.
CardGestureStep card_gesture_step(const CardGestureState& state, CardGesture gesture, const CardSituation& now);

}  // namespace ostrel
