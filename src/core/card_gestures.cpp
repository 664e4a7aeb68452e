#include "core/card_gestures.hpp"

namespace ostrel {

CardGestureStep card_gesture_step(const CardGestureState& state, CardGesture gesture, const CardSituation& now) {
    CardGestureStep step{{}, state};
    CardActions& act = step.actions;
    CardGestureState& next = step.next;
    switch (gesture) {
    case CardGesture::press:
        next.press_seen = true;
        next.press_closes = now.open || now.just_deactivated;
        break;
    case CardGesture::click:
        // The rest of a double click, or the same click told a second time.
        if (state.double_click_at && now.now_ms - *state.double_click_at <= now.double_click_ms) break;
        if (state.click_pending) break;
        next.click_pending = true;
        next.click_closes = state.press_seen ? state.press_closes : now.open;
        next.press_seen = false;
        act.start_click_timer = true;
        // The card opens only after the double-click time, when the shell's
        // grant may be gone.
        act.take_foreground = !next.click_closes;
        break;
    case CardGesture::click_time_passed:
        act.cancel_click_timer = true;
        if (!state.click_pending) break;  // a timer that fired as it was cancelled
        next.click_pending = false;
        if (state.click_closes) {
            act.close = now.open;
        } else {
            act.open = !now.open;
        }
        break;
    case CardGesture::double_click:
        act.cancel_click_timer = true;
        act.open_log = true;
        next.click_pending = false;
        next.double_click_at = now.now_ms;
        break;
    case CardGesture::menu:
        act.cancel_click_timer = true;
        act.close = now.open;
        next.click_pending = false;
        break;
    case CardGesture::key_select:
        act.cancel_click_timer = state.click_pending;
        next.click_pending = false;
        act.take_foreground = !now.open;
        act.open = !now.open;
        break;
    case CardGesture::escape:
        act.close = now.open;
        act.return_focus = now.open;
        break;
    case CardGesture::log_key: act.open_log = now.open; break;
    case CardGesture::foreground_changed:
        // The user went on elsewhere: a card (activated or not) closes, and
        // one that a click still waits to open stays shut.
        act.close = now.open;
        if (state.click_pending && !state.click_closes) {
            act.cancel_click_timer = true;
            next.click_pending = false;
        }
        break;
    }
    return step;
}

}  // namespace ostrel
