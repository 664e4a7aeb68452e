/*
 * Checks how a program path becomes the command of an autostart desktop entry. autostart_exec
 * returns a variant, either the finished Exec value or the ExecPathProblem that rules the path
 * out, so the tests look at which one came back before they read it. autostart_entry takes an Exec
 * value that is already quoted and escaped and sets it into the file text as it stands.
 */
#include "core/autostart_entry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace ostrel {
namespace {

// The Exec value as the file holds it: the quote rule ('"', '`', '$', '\'
// escaped, '%' doubled) and then the string escape ('\' doubled) on top, so
// a literal backslash takes four and a '$' takes "\\$".
TEST(AutostartExec, QuotesThenEscapesEveryPath) {
    // The raw strings show the Exec value as its bytes stand in the file. For /a\b/x the quote
    // rule makes two backslashes of the one, and the string escape makes four of those. A single
    // quote or a semicolon needs no escape inside double quotes.
    const struct {
        std::string exe;
        std::string exec;
    } cases[] = {
        {"/usr/bin/ostrel-tray", R"("/usr/bin/ostrel-tray" --daemon)"},
        {"ostrel-tray", R"("ostrel-tray" --daemon)"},
        {"/opt/My Apps/ostrel-tray", R"("/opt/My Apps/ostrel-tray" --daemon)"},
        {"/a\"b'c/x", R"("/a\\"b'c/x" --daemon)"},
        {"/a\\b/x", R"("/a\\\\b/x" --daemon)"},
        {"/$HOME/${X}/`id`/x", R"("/\\$HOME/\\${X}/\\`id\\`/x" --daemon)"},
        {"/100%/%u%f/x", R"("/100%%/%%u%%f/x" --daemon)"},
        {"/semi;colon|&<>~*?#=[]/x", R"("/semi;colon|&<>~*?#=[]/x" --daemon)"},
        {"/\xc3\x9cn\xc3\xaf/\xe2\x80\x9cq\xe2\x80\x9d/\xf0\x9f\x9f\xa2", "\"/\xc3\x9cn\xc3\xaf/\xe2\x80\x9cq\xe2\x80\x9d/\xf0\x9f\x9f\xa2\" --daemon"},
    };
    for (const auto& c : cases) {
        const auto exec = autostart_exec(c.exe);
        // Fatal, since std::get on the other alternative would throw and hide which path failed.
        ASSERT_TRUE(std::holds_alternative<std::string>(exec)) << c.exe;
        EXPECT_EQ(std::get<std::string>(exec), c.exec) << c.exe;
    }
}

TEST(AutostartExec, RefusesWhatAnEntryCannotHold) {
    // The NUL row gives its length, 7, because a plain C string would end at /nul and hold no
    // control character.
    const struct {
        std::string exe;
        ExecPathProblem problem;
    } cases[] = {
        {"/bad\xff/x", ExecPathProblem::not_utf8},
        {"/cut\xc3", ExecPathProblem::not_utf8},
        {"/over\xc0\xaf/x", ExecPathProblem::not_utf8},  // an overlong '/'
        {"/line\nfeed/x", ExecPathProblem::control_character},
        {"/tab\t/x", ExecPathProblem::control_character},
        {std::string("/nul\0/x", 7), ExecPathProblem::control_character},
        {"/del\x7f/x", ExecPathProblem::control_character},
    };
    for (const auto& c : cases) {
        const auto exec = autostart_exec(c.exe);
        ASSERT_TRUE(std::holds_alternative<ExecPathProblem>(exec)) << c.exe;
        EXPECT_EQ(std::get<ExecPathProblem>(exec), c.problem) << c.exe;
    }
}

TEST(AutostartEntry, IsAnApplicationStartedWithoutATerminal) {
    EXPECT_EQ(autostart_entry(R"("/usr/bin/ostrel-tray" --daemon)"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Ostrel Tray\n"
              "Comment=Shows the health of an Ostrel router in the notification area\n"
              "Exec=\"/usr/bin/ostrel-tray\" --daemon\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(autostart_folder("/home/u/.config"), "/home/u/.config/autostart");
}

}  // namespace
}  // namespace ostrel
