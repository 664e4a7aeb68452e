#include "core/card_gestures.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using G = CardGesture;

// The card window and its timer as the Windows icon keeps them, driven by the
// rules. The foreground as Windows hands it out: taken at a click on the icon,
// kept by the card that opens after it unless `refused` (the user was busy
// elsewhere). A card with the foreground hears of a press elsewhere
// (WM_ACTIVATE) at once; every card hears of another program's window coming
// to the front (the foreground hook).
struct Model {
    CardGestureState state;
    bool open = false, active = false, timer = false, refused = false;
    std::optional<std::uint64_t> deactivated_at;
    int logs = 0, focus_returned = 0, foreground_taken = 0;
    std::uint64_t now = 0;
    std::string trace;

    void close_deactivated() {
        open = active = false;
        deactivated_at = now;
    }
    void at(std::uint64_t ms, G g) {
        now = ms;
        // As win32_tray tells it: a deactivation within 150 ms came from the same press.
        const bool just = deactivated_at && now - *deactivated_at <= 150;
        const CardGestureStep step = card_gesture_step(state, g, {open, just, now, 500});
        state = step.next;
        const CardActions& a = step.actions;
        if (a.take_foreground) ++foreground_taken;
        if (a.cancel_click_timer) timer = false;
        if (a.start_click_timer) timer = true;
        if (a.close) g == G::foreground_changed ? close_deactivated() : void(open = active = false);
        if (a.return_focus) ++focus_returned;
        if (a.open) {
            open = true, active = !refused, trace += "C";
            deactivated_at.reset();
        }
        if (a.open_log) ++logs;
    }
    // The timer fires when it is set and its time has come.
    void fire(std::uint64_t ms) {
        if (timer) at(ms, G::click_time_passed);
    }
    void single_click(std::uint64_t ms, bool also_nin_select = false) {
        at(ms, G::press);
        at(ms + 80, G::click);
        if (also_nin_select) at(ms + 81, G::click);
        fire(ms + 580);
    }
    // A press on another program's window, or on the taskbar around the icon.
    void press_elsewhere(std::uint64_t ms) {
        now = ms;
        if (open && active) close_deactivated();  // WM_ACTIVATE(WA_INACTIVE)
        at(ms + 1, G::foreground_changed);
    }
};

TEST(CardGestures, ClicksKeysTheMenuAndTheForeground) {
    struct Case {
        const char* name;
        void (*run)(Model&);
        bool open;
        int logs;
        std::string opened;  // one C per opening
        int focus_returned = 0;
    };
    const Case cases[] = {
        {"a single click opens it once the double-click time passed", [](Model& m) { m.single_click(0); }, true, 0,
         "C"},
        {"nothing opens before that time",
         [](Model& m) {
             m.at(0, G::press);
             m.at(80, G::click);
         },
         false, 0, ""},
        {"one click told twice (WM_LBUTTONUP, NIN_SELECT) opens it once", [](Model& m) { m.single_click(0, true); },
         true, 0, "C"},
        {"a double click opens the log and no card",
         [](Model& m) {
             m.at(0, G::press);
             m.at(80, G::click);
             m.at(160, G::press);
             m.at(200, G::double_click);
             m.at(260, G::click);  // the second button-up
             m.fire(900);
         },
         false, 1, ""},
        {"another single click closes it",
         [](Model& m) {
             m.single_click(0);
             m.single_click(2000);
         },
         false, 0, "C"},
        {"a press on the icon that took the activation closes it and opens nothing",
         [](Model& m) {
             m.single_click(0);
             m.press_elsewhere(2000);  // the taskbar takes the foreground before the icon hears of the press
             m.single_click(2010);
             m.fire(5000);
         },
         false, 0, "C"},
        {"after a click elsewhere the next click on the icon opens it",
         [](Model& m) {
             m.single_click(0);
             m.press_elsewhere(1000);
             m.single_click(3000);
         },
         true, 0, "CC"},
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
         true, 1, "C"},
        {"the menu closes it and cancels a pending click",
         [](Model& m) {
             m.single_click(0);
             m.at(2000, G::press);
             m.at(2080, G::click);
             m.at(2100, G::menu);
             m.fire(2600);
         },
         false, 0, "C"},
        {"foreground refused: a card that never got it closes when another window comes to the front",
         [](Model& m) {
             m.refused = true;
             m.single_click(0);
             m.press_elsewhere(2000);
         },
         false, 0, "C"},
        {"a click elsewhere before the double-click time passed opens no card",
         [](Model& m) {
             m.at(0, G::press);
             m.at(80, G::click);
             m.press_elsewhere(200);
             m.fire(580);
         },
         false, 0, ""},
        {"Enter on the icon opens it at once, and again leaves it open",
         [](Model& m) {
             m.at(0, G::key_select);
             m.at(3000, G::key_select);
         },
         true, 0, "C"},
        {"Enter on the icon while a click waits opens it once",
         [](Model& m) {
             m.at(0, G::press);
             m.at(80, G::click);
             m.at(100, G::key_select);
             m.fire(580);
         },
         true, 0, "C"},
        {"Esc closes it and hands the keyboard back to the notification area",
         [](Model& m) {
             m.at(0, G::key_select);
             m.at(1000, G::escape);
             m.at(1100, G::escape);  // a second Esc reaches no card
         },
         false, 0, "C", 1},
        {"Enter or L in the card opens the log",
         [](Model& m) {
             m.at(0, G::key_select);
             m.at(1000, G::log_key);
         },
         true, 1, "C"},
        {"a click long after a double click counts again",
         [](Model& m) {
             m.at(0, G::double_click);
             m.single_click(5000);
         },
         true, 1, "C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m;
        c.run(m);
        EXPECT_EQ(m.open, c.open);
        EXPECT_EQ(m.logs, c.logs);
        EXPECT_EQ(m.trace, c.opened);
        EXPECT_EQ(m.focus_returned, c.focus_returned);
        // Every opening had the foreground taken for it while the click or key granted it.
        EXPECT_GE(m.foreground_taken, static_cast<int>(c.opened.size()));
        EXPECT_FALSE(m.timer && !m.state.click_pending);
    }
}

TEST(CardGestures, AStaleTimerOnlyCancelsItself) {
    const CardGestureStep step = card_gesture_step({}, G::click_time_passed, {true, false, 0, 500});
    CardActions cancel;
    cancel.cancel_click_timer = true;
    EXPECT_EQ(step.actions, cancel);
    EXPECT_EQ(step.next, CardGestureState{});
}

}  // namespace
}  // namespace ostrel
