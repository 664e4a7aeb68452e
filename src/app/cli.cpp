#include "app/cli.hpp"

#include <CLI/CLI.hpp>
#include <sstream>
#include <vector>

#include "app/exit.hpp"

namespace ostrel {

namespace {

constexpr const char* usage_hint = "Run with --help for more information.\n";

[[noreturn]] void malformed(std::string_view message) {
    std::string text(message);
    text += "\n";
    text += usage_hint;
    print_err(text);
    throw ExitRequest{2};
}

}  // namespace

Args parse_args(std::span<const std::string> args) {
    // CLI11 lets a flag take "=value" overrides; none of ours takes a value.
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
            malformed("The following argument was not expected: " + arg);
        }
    }

    Args parsed;
    CLI::App app{"System tray companion for a remote Ostrel (polls /router/status)", "ostrel-tray"};
    app.set_version_flag("-V,--version", "ostrel-tray 0.1.0");
    app.add_flag("--daemon", parsed.daemon,
                 "Run in daemon mode (non-interactive, used by systemd / Task Scheduler)");
    app.add_flag("--configure", parsed.configure,
                 "Re-run the setup wizard (change the router address / reinstall the service)");
    app.add_flag("--start-service", parsed.start_service, "Start the installed service");
    app.add_flag("--uninstall", parsed.uninstall,
                 "Uninstall the service, remove configuration, and clean up service files");

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        std::ostringstream out, err;
        const int code = app.exit(error, out, err);
        if (code == 0) {
            print_out(out.str());
            throw ExitRequest{0};
        }
        print_err(err.str());
        throw ExitRequest{2};
    }
    return parsed;
}

}  // namespace ostrel
