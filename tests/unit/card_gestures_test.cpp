/*
 * Drives card_gesture_step, the rules for clicks, hovers and the menu on the tray icon, through
 * timed gesture sequences without a window. A small model keeps the card, the timer and the rules'
 * state between steps: it passes its flags and the time in as context, then carries out the
 * actions that come back. Each case compares whether the card ends open, how often the log was
 * opened and in what order the card was. The timer runs only when a case fires it, so no test
 * waits.
 */
#include "core/card_gestures.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using G = CardGesture;

// The card window and its timer as the Windows icon keeps them, driven by the
// rules; `deactivate` is a press elsewhere (or on the icon) taking the
// activation from a card opened by a click, which closes it at once.
struct Model {
    CardGestureState state;
    bool open = false, for_hover = false, timer = false, just_deactivated = false;
    int logs = 0;
    std::uint64_t now = 0;
    std::string trace;

    void deactivate() {
        if (open && !for_hover) {
            open = false;
            just_deactivated = true;
        }
    }
    // Runs one gesture through the rules and applies the result. Only this step sees
    // just_deactivated, as it is cleared right after. The order counts: cancel comes before start
    // and close before open, so a step that asks for both ends with the timer running or the card
    // open.
    void at(std::uint64_t ms, G g) {
        now = ms;
        const CardGestureStep step = card_gesture_step(state, g, {open, for_hover, just_deactivated, now, 500});
        just_deactivated = false;
        state = step.next;
        const CardActions& a = step.actions;
        if (a.cancel_click_timer) timer = false;
        if (a.start_click_timer) timer = true;
        if (a.close) open = false;
        if (a.open_for_click) open = true, for_hover = false, trace += "C";
        if (a.open_for_hover) open = true, for_hover = true, trace += "H";
        if (a.open_log) ++logs;
    }
    // The timer fires when it is set and its time has come.
    void fire(std::uint64_t ms) {
        if (timer) at(ms, G::click_time_passed);
    }
    // Press at ms, button-up 80 later, then the timer at ms + 580: that is 500 after the
    // button-up, the time given in the context.
    void single_click(std::uint64_t ms, bool also_nin_select = false) {
        at(ms, G::press);
        at(ms + 80, G::click);
        if (also_nin_select) at(ms + 81, G::click);
        fire(ms + 580);
    }
};

TEST(CardGestures, SingleClicksDoubleClicksHoversAndTheMenu) {
    struct Case {
        const char* name;
        void (*run)(Model&);
        bool open;
        bool for_hover;
        int logs;
        std::string opened;  // C: for a click, H: for a hover, in order
    };
    const Case cases[] = {
        {"a single click opens it once the double-click time passed", [](Model& m) { m.single_click(0); }, true, false,
         0, "C"},
        {"nothing opens before that time",
         [](Model& m) {
             m.at(0, G::press);
             m.at(80, G::click);
         },
         false, false, 0, ""},
        {"one click told twice (WM_LBUTTONUP, NIN_SELECT) opens it once", [](Model& m) { m.single_click(0, true); },
         true, false, 0, "C"},
        {"a double click opens the log and no card",
         [](Model& m) {
             // The first button-up starts a wait, but the double click must leave nothing for
             // fire(900) to open, and the button-up at 260 must not count as a new click.
             m.at(0, G::press);
             m.at(80, G::click);
             m.at(160, G::press);
             m.at(200, G::double_click);
             m.at(260, G::click);  // the second button-up
             m.fire(900);
         },
         false, false, 1, ""},
        {"another single click closes it",
         [](Model& m) {
             m.single_click(0);
             m.single_click(2000);
         },
         false, false, 0, "C"},
        {"a press on the icon that took the activation closes it and opens nothing",
         [](Model& m) {
             m.single_click(0);
             m.deactivate();  // the press deactivates the card before the icon hears of it
             // Only the press at 2000 sees just_deactivated. By the click at 2080 it is cleared,
             // so the rules' own state has to carry that this click opens nothing.
             m.single_click(2000);
             m.fire(5000);
         },
         false, false, 0, "C"},
        {"after a click elsewhere the next click on the icon opens it",
         [](Model& m) {
             m.single_click(0);
             m.deactivate();
             m.at(1000, G::hover_end);  // any gesture in between ends the "just" moment
             m.single_click(3000);
         },
         true, false, 0, "CC"},
        {"a double click on an open card leaves it open and opens the log",
         [](Model& m) {
             m.single_click(0);
             m.at(2000, G::press);
             m.at(2080, G::click);
             m.at(2160, G::press);
             m.at(2200, G::double_click);
             m.at(2260, G::click);
             m.fire(3000);
         },
         true, false, 1, "C"},
        {"a hover opens it and leaving closes it",
         [](Model& m) {
             m.at(0, G::hover_start);
             m.at(900, G::hover_end);
         },
         false, true, 0, "H"},
        {"a click on a hovered card opens it for the keyboard, which leaving keeps",
         [](Model& m) {
             m.at(0, G::hover_start);
             m.single_click(100);
             m.at(1500, G::hover_end);
         },
         true, false, 0, "HC"},
        {"a hover over a card open for a click changes nothing",
         [](Model& m) {
             m.single_click(0);
             m.at(1000, G::hover_start);
             m.at(1500, G::hover_end);
         },
         true, false, 0, "C"},
        {"the menu closes it and cancels a pending click",
         [](Model& m) {
             m.single_click(0);
             m.at(2000, G::press);
             m.at(2080, G::click);
             m.at(2100, G::menu);
             // Were the timer still set and the click pending, this would open the card again and
             // the trace would be CC.
             m.fire(2600);
         },
         false, false, 0, "C"},
        {"Enter on the icon opens the log", [](Model& m) { m.at(0, G::key_select); }, false, false, 1, ""},
        {"a click long after a double click counts again",
         [](Model& m) {
             // The button-up that may follow a double click never comes here; the click 5000 later
             // must still open the card.
             m.at(0, G::double_click);
             m.single_click(5000);
         },
         true, false, 1, "C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m;
        c.run(m);
        EXPECT_EQ(m.open, c.open);
        // Compared only while open: closing leaves for_hover as it was, so the row where a hover
        // ends has true for a closed card.
        if (c.open) {
            EXPECT_EQ(m.for_hover, c.for_hover);
        }
        EXPECT_EQ(m.logs, c.logs);
        EXPECT_EQ(m.trace, c.opened);
        EXPECT_FALSE(m.timer && !m.state.click_pending);
    }
}

TEST(CardGestures, AStaleTimerOnlyCancelsItself) {
    // The card is open and no click is pending. Just one of the six action flags is set and the
    // state stays at its default, so a late timer does not toggle the card.
    const CardGestureStep step = card_gesture_step({}, G::click_time_passed, {true, false, false, 0, 500});
    EXPECT_EQ(step.actions, (CardActions{false, true, false, false, false, false}));
    EXPECT_EQ(step.next, CardGestureState{});
}

}  // namespace
}  // namespace ostrel
