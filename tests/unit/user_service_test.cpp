/*
 * Checks the text that runs the program as a systemd user service: the quoting of its path, the
 * ExecStart line, the whole unit and the systemctl arguments. Quoting is tested twice, against
 * exact text and by decoding it again with read_back, so a mistake in an expected string does not
 * go unnoticed. The later tests build on those quoting rules.
 */
#include "core/user_service.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ostrel {
namespace {

// systemd's reading of one double-quoted word of ExecStart, written out
// independently of the quoting under test: C escapes, then "%%" and "$$".
std::optional<std::string> read_back(std::string_view word) {
    // The size is checked first, since front and back need a character and a lone quote would pass
    // as both ends. Two quotes alone read back as an empty string.
    if (word.size() < 2 || word.front() != '"' || word.back() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i + 1 < word.size(); ++i) {
        const char c = word[i];
        if (c == '"') return std::nullopt;  // would end the word early
        if (c == '\\') {
            const char e = word[++i];
            if (e == '\\' || e == '"') {
                out += e;
            } else if (e == 'x') {
                // Two hex digits make one byte: \x0a gives 10, a newline. The loop's own step then
                // moves past the second digit.
                out += static_cast<char>(std::stoi(std::string(word.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                return std::nullopt;
            }
        } else if (c == '%' || c == '$') {
            // The next character is at worst the closing quote, so a single '%' or '$' at the end
            // is refused too.
            if (word[i + 1] != c) return std::nullopt;  // a specifier or a variable
            out += c;
            ++i;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // The cast keeps bytes from 0x80 up, negative where char is signed, out of this
            // branch. A raw 0x7f would pass, so only the exact text pins its escape.
            return std::nullopt;
        } else {
            out += c;
        }
    }
    return out;
}

TEST(SystemdQuote, EveryPathReadsBackAsItself) {
    const struct {
        std::string raw;
        std::string quoted;
    } cases[] = {
        {"/usr/bin/ostrel-tray", "\"/usr/bin/ostrel-tray\""},
        {"/opt/My Apps/ostrel-tray", "\"/opt/My Apps/ostrel-tray\""},
        {"/a\"b'c/x", "\"/a\\\"b'c/x\""},
        {"/a\\b", "\"/a\\\\b\""},
        {"/100%/$HOME/${X}/`id`", "\"/100%%/$$HOME/$${X}/`id`\""},
        {"/\xc3\x9cn\xc3\xaf/\xe2\x80\x9cq\xe2\x80\x9d/\xf0\x9f\x9f\xa2", "\"/\xc3\x9cn\xc3\xaf/\xe2\x80\x9cq\xe2\x80\x9d/\xf0\x9f\x9f\xa2\""},
        {"/line\nfeed\ttab\x7f", "\"/line\\x0afeed\\x09tab\\x7f\""},
        {"/bad\xff\xc3/x", "\"/bad\\xff\\xc3/x\""},
        {"/semi ; colon", "\"/semi ; colon\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(systemd_quote(c.raw), c.quoted) << c.raw;
        // A refused word is an empty optional, which equals no string and so fails here.
        EXPECT_EQ(read_back(systemd_quote(c.raw)), c.raw) << c.raw;
    }
}

// The '$' stays single because systemd expands no variables in the program's path, but '%' is
// doubled even there.
TEST(UserServiceUnit, RunsTheQuotedPathWithTheGraphicalSession) {
    EXPECT_EQ(user_service_unit("/home/u/My $5 100%/ostrel-tray"),
              "[Unit]\n"
              "Description=Ostrel router status in the notification area\n"
              "PartOf=graphical-session.target\n"
              "After=graphical-session.target\n"
              "\n[Service]\n"
              "ExecStart=\"/home/u/My $5 100%%/ostrel-tray\" --daemon\n"
              "\n[Install]\n"
              "WantedBy=graphical-session.target\n");
    EXPECT_EQ(user_unit_folder("/home/u/.config"), "/home/u/.config/systemd/user");
}

// Quotes, backslashes, control characters and invalid UTF-8 lead to the shell form; spaces, '$',
// '%' and backticks do not. systemd turns $$0 into $0, which sh fills with the argument after the
// script, so the path is never parsed as shell code. As an argument it needs its own '$' doubled.
// exec puts the program in the shell's place.
TEST(UserServiceUnit, APathSystemdRefusesAsAProgramRunsThroughTheShell) {
    const struct {
        std::string exe;
        std::string exec_start;
    } cases[] = {
        {"/usr/bin/ostrel-tray", "\"/usr/bin/ostrel-tray\" --daemon"},
        {"/opt/$HOME 100% `id` \xc3\x9c/ostrel-tray", "\"/opt/$HOME 100%% `id` \xc3\x9c/ostrel-tray\" --daemon"},
        {"/opt/it's/ostrel-tray", "/bin/sh -c \"exec \\\"$$0\\\" --daemon\" \"/opt/it's/ostrel-tray\""},
        {"/opt/\"$x\"/ostrel-tray", "/bin/sh -c \"exec \\\"$$0\\\" --daemon\" \"/opt/\\\"$$x\\\"/ostrel-tray\""},
        {"/opt/a\\b/ostrel-tray", "/bin/sh -c \"exec \\\"$$0\\\" --daemon\" \"/opt/a\\\\b/ostrel-tray\""},
        {"/opt/a\nb\xff/ostrel-tray", "/bin/sh -c \"exec \\\"$$0\\\" --daemon\" \"/opt/a\\x0ab\\xff/ostrel-tray\""},
    };
    for (const auto& c : cases) EXPECT_EQ(systemd_exec_start(c.exe), c.exec_start) << c.exe;
}

TEST(UserService, DisablesAndStopsByUnitName) {
    EXPECT_EQ(systemctl_disable_now_args(), (std::vector<std::string>{"--user", "disable", "--now", "ostrel-tray.service"}));
}

}  // namespace
}  // namespace ostrel
