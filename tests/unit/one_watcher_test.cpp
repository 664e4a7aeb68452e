// Which start watches, which hands over, and when a window waits for Enter.
#include "core/one_watcher.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(OneWatcher, WhatAStartDoesBesideARunningWatcher) {
    struct Case {
        RunningWatcher running;
        bool starts_in_background;
        StartStep expected;
    };
    // clang-format off
    const Case cases[] = {
        {RunningWatcher::none,       false, StartStep::watch},
        {RunningWatcher::none,       true,  StartStep::watch},
        {RunningWatcher::console,    false, StartStep::hand_over},  // a second console start, the wizard
        {RunningWatcher::console,    true,  StartStep::take_over},  // the logon start beside a hand-started one
        {RunningWatcher::background, false, StartStep::hand_over},
        {RunningWatcher::background, true,  StartStep::hand_over},  // a second logon start
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(start_step(c.running, c.starts_in_background), c.expected)
            << static_cast<int>(c.running) << " " << c.starts_in_background;
    }
}

TEST(OneWatcher, OnlyARefusalOrFailureInAWindowOfItsOwnWaitsForEnter) {
    struct Case {
        int code;
        bool daemon;
        bool own_console;
        bool expected;
    };
    // clang-format off
    const Case cases[] = {
        {1,   false, true,  true},
        {101, false, true,  true},
        {0,   false, true,  false},  // help, version, Quit Tray, a hand-over
        {2,   false, true,  false},  // a malformed command line is typed, never double-clicked
        {1,   true,  true,  false},  // nobody is there at a logon start
        {101, true,  true,  false},
        {1,   false, false, false},  // a shell shares the console, or there is none
        {101, false, false, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(waits_for_enter(c.code, c.daemon, c.own_console), c.expected)
            << c.code << " " << c.daemon << " " << c.own_console;
    }
}

// Only a background start (the logon start) that refuses or fails says so in a notice.
TEST(OneWatcher, EndingNoticeOnlyForABackgroundStartThatRefusesOrFails) {
    const struct {
        int code;
        bool daemon, without_terminal, expected;
    } cases[] = {
        {1, true, true, true},   {101, true, true, true},
        {0, true, true, false},                              // a hand-over or a take-over is no news
        {2, true, true, false},                              // a malformed command line is typed
        {1, true, false, false}, {101, true, false, false},  // a console or terminal shows the line
        {1, false, true, false}, {101, false, true, false},  // a start by hand: no logon start
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tells_ending_in_notice(c.code, c.daemon, c.without_terminal), c.expected)
            << c.code << " " << c.daemon << " " << c.without_terminal;
    }
}

TEST(OneWatcher, LinesShowTheAddressMasked) {
    EXPECT_EQ(handed_over_line("http://admin:s3cret@10.0.0.2:4000"),
              "ostrel-tray is already running; it now watches http://admin:***@10.0.0.2:4000.\n");
    EXPECT_EQ(config_read_again_line("https://admin:s3cret@router"),
              "Configuration read again: watching https://admin:***@router\n");
    EXPECT_EQ(watcher_log_line(R"(C:\Users\me\AppData\Local\ostrel-tray\ostrel-tray.log)"),
              "Its log: C:\\Users\\me\\AppData\\Local\\ostrel-tray\\ostrel-tray.log\n");
    // One line whatever the parser's message holds.
    EXPECT_EQ(config_not_read_again_line("Failed to parse config TOML: line 1\ncolumn 12", "http://a:pw@router"),
              "Configuration not read again: Failed to parse config TOML: line 1 column 12; still watching "
              "http://a:***@router\n");
}

}  // namespace
}  // namespace ostrel
