/*
 * Turns one gesture at the icon into actions for the card window and the state to pass in with the
 * next gesture. A click only starts a timer; the card opens or closes when click_time_passed
 * arrives, unless a double click or the menu clears the pending click first. Nothing is kept here
 * between calls.
 */
#include "core/card_gestures.hpp"

namespace ostrel {

CardGestureStep card_gesture_step(const CardGestureState& state, CardGesture gesture, const CardSituation& now) {
    CardGestureStep step{{}, state};
    CardActions& act = step.actions;
    CardGestureState& next = step.next;
    const bool open_for_click = now.open && !now.for_hover;
    switch (gesture) {
    case CardGesture::press:
        next.press_seen = true;
        // Decided at the press, because the card may have closed by the time the click arrives.
        next.press_closes = open_for_click || now.just_deactivated;
        break;
    // With 500 ms, a double click at 1000 swallows clicks up to 1500; one at 1501 counts again.
    case CardGesture::click:
        // The rest of a double click, or the same click told a second time.
        if (state.double_click_at && now.now_ms - *state.double_click_at <= now.double_click_ms) break;
        if (state.click_pending) break;
        next.click_pending = true;
        // Without a press on record, the card as it is now decides.
        next.click_closes = state.press_seen ? state.press_closes : open_for_click;
        next.press_seen = false;
        act.start_click_timer = true;
        break;
    case CardGesture::click_time_passed:
        act.cancel_click_timer = true;
        if (!state.click_pending) break;  // a timer that fired as it was cancelled
        next.click_pending = false;
        if (state.click_closes) {
            act.close = now.open;
        } else {
            act.open_for_click = true;
        }
        break;
    case CardGesture::double_click:
        act.cancel_click_timer = true;
        act.open_log = true;
        next.click_pending = false;
        next.double_click_at = now.now_ms;
        break;
    case CardGesture::hover_start: act.open_for_hover = !now.open; break;
    // A card opened by a click stays when the hover ends.
    case CardGesture::hover_end: act.close = now.open && now.for_hover; break;
    case CardGesture::menu:
        act.cancel_click_timer = true;
        act.close = now.open;
        next.click_pending = false;
        break;
    case CardGesture::key_select: act.open_log = true; break;
    }
    return step;
}

}  // namespace ostrel
