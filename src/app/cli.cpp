/*
 * Turns the argument list into an Args value in one left-to-right pass, driven by a table that
 * also supplies the switch lines of the help text. Help and version end the pass at once by
 * throwing ExitRequest with code 0. Arguments that match nothing are gathered and reported
 * together after the loop with code 2, so the flags are returned only when the whole line was
 * understood.
 */
#include "app/cli.hpp"

#include <array>
#include <string_view>

#include "app/console.hpp"
#include "app/exit.hpp"
#include "core/switch_help.hpp"

namespace ostrel {

namespace {

// Four switches and the two standard flags need no parser library; written
// out here, the exe carries no stream or locale machinery for them.
struct Switch {
    std::string_view name;
    // parse_args sets the flag through this member pointer, so a new switch needs a table row (and
    // a larger array size) but no new branch.
    bool Args::*field;
    std::string_view help;
};

#ifdef _WIN32
constexpr const SwitchHelp& help = windows_switch_help;
#else
constexpr const SwitchHelp& help = linux_switch_help;
#endif

constexpr std::array<Switch, 4> switches{{
    {"--daemon", &Args::daemon, help.daemon},
    {"--configure", &Args::configure, help.configure},
    {"--start-service", &Args::start_service, help.start_service},
    {"--uninstall", &Args::uninstall, help.uninstall},
}};

constexpr std::string_view version_text = "ostrel-tray 0.1.0\n";
constexpr std::string_view usage_hint = "Run with --help for more information.\n";

std::string help_text() {
    std::string text =
        "System tray companion for a remote Ostrel (polls /router/status)\n"
        "Usage: ostrel-tray [OPTIONS]\n"
        "\n"
        "Options:\n";
    const auto line = [&](std::string_view names, std::string_view help) {
        // Pads to column 28: "-h,--help" has 9 characters and gets 19 spaces. The size test keeps
        // the unsigned subtraction from wrapping; longer names get one space.
        text.append("  ").append(names).append(names.size() < 28 ? 28 - names.size() : 1, ' ');
        text.append(help).append("\n");
    };
    line("-h,--help", "Print this help message and exit");
    line("-V,--version", "Display program version information and exit");
    for (const Switch& s : switches) line(s.name, s.help);
    text += "\n";
    return text;
}

}  // namespace

Args parse_args(std::span<const std::string> args) {
    Args parsed;
    std::string unexpected;  // every argument that is not ours, in order
    // Counted apart from the text, which cannot tell: one argument "a b" looks like two, and an
    // empty one leaves no trace.
    std::size_t unexpected_count = 0;
    bool options_ended = false;
    for (const std::string& arg : args) {
        if (!options_ended) {
            // Help and version win over everything else on the line.
            if (arg == "-h" || arg == "--help") {
                print_out(help_text());
                throw ExitRequest{0};
            }
            if (arg == "-V" || arg == "--version") {
                print_out(std::string(version_text));
                throw ExitRequest{0};
            }
            // The first "--" is dropped silently; after it even "--daemon" or "--help" counts as
            // unexpected.
            if (arg == "--") {
                options_ended = true;
                continue;
            }
            bool known = false;
            for (const Switch& s : switches) {
                if (arg == s.name) {
                    parsed.*s.field = true;
                    known = true;
                }
            }
            if (known) continue;
        }
        unexpected.append(unexpected.empty() ? "" : " ").append(arg);
        ++unexpected_count;
    }
    if (unexpected_count > 0) {
        std::string text(unexpected_count == 1 ? "The following argument was not expected: "
                                               : "The following arguments were not expected: ");
        text.append(unexpected).append("\n").append(usage_hint);
        print_err(text);
        throw ExitRequest{2};
    }
    return parsed;
}

}  // namespace ostrel
