/*
 * Finds config.toml, reads it into a Config and writes it back. At start-up load_config resolves
 * the path, then lets config_step choose between reading the file, refusing, and running the setup
 * wizard. Reading reports its failures as a value in read_config_file, which read_config turns
 * into an unrecoverable exit. Saving parses the text it has just written, so a loaded and a saved
 * configuration are both built by config_of.
 */
#include "app/config.hpp"

#include "app/console.hpp"
#include "app/exit.hpp"
#include "app/wizard.hpp"
#include "core/config_text.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace ostrel {

std::string config_folder_path() {
    // Without a roaming folder the path becomes relative to the current directory, "./ostrel-tray"
    // on Linux.
    return platform::roaming_app_data_folder().value_or(".") + platform::path_separator() + "ostrel-tray";
}

std::string get_config_folder() {
    const std::string folder = config_folder_path();
    if (auto made = platform::create_directories(folder); !made.ok()) {
        fail_unrecoverable("Failed to create config directory " + folder, made.error().description);
    }
    return folder;
}

std::string get_config_path() { return get_config_folder() + platform::path_separator() + "config.toml"; }

namespace {

Config config_of(const std::string& path, ConfigText text) {
    Config config{std::move(text.router_url), text.notifications, text.plain_icons, std::move(text.routers), {}};
    // Only the address and the routers were moved out of `text` above, so `left_out` is still
    // whole here.
    for (const ConfigTextError& error : text.left_out)
        config.left_out_lines.push_back(router_left_out_line(path, error));
    return config;
}

}  // namespace

std::variant<Config, ConfigReadFailure> read_config_file(const std::string& path) {
    const platform::Result<std::string> file = platform::read_file(path);
    if (!file.ok()) return ConfigReadFailure{"Failed to read config file", file.error().description};
    // Checked before parsing, so stray bytes are told as a read failure and not as a TOML error.
    if (!is_valid_utf8(file.value())) {
        return ConfigReadFailure{"Failed to read config file", "stream did not contain valid UTF-8"};
    }
    auto parsed = parse_config_text(file.value());
    if (auto* error = std::get_if<ConfigTextError>(&parsed)) {
        return ConfigReadFailure{"Failed to parse config TOML", config_error_text(path, *error)};
    }
    return config_of(path, std::move(std::get<ConfigText>(parsed)));
}

namespace {

Config read_config(const std::string& path) {
    auto read = read_config_file(path);
    // fail_unrecoverable does not return, so past this line the variant holds a Config.
    if (auto* failure = std::get_if<ConfigReadFailure>(&read)) fail_unrecoverable(failure->text, failure->description);
    return std::move(std::get<Config>(read));
}

// The text of the file that the wizard is about to replace, whose switches,
// tables and other keys the new one keeps; empty when it cannot be read.
std::string text_to_keep(const std::string& path) {
    if (!platform::entry_exists(path)) return {};
    const platform::Result<std::string> file = platform::read_file(path);
    // A failure here is not reported: the wizard then runs with nothing to keep.
    if (!file.ok() || !is_valid_utf8(file.value())) return {};
    return file.value();
}

}  // namespace

Config load_config(bool daemon, bool configure) {
    const std::string path = get_config_path();
    switch (config_step(platform::entry_exists(path), daemon, configure)) {
    case ConfigStep::read_file: return read_config(path);
    case ConfigStep::refuse_missing_file:
        // refuse throws, so control does not fall into the next case.
        refuse("Error: Configuration file not found at " + path +
               ".\nPlease run the application interactively at least once without '--daemon' to "
               "complete setup.\n");
    case ConfigStep::refuse_wizard_in_daemon:
        refuse(
            "Error: The setup wizard cannot run in daemon mode.\nRun the application interactively "
            "with '--configure' but without '--daemon' to change the configuration.\n");
    case ConfigStep::run_wizard: break;
    }
    // Looked at again: "--configure" over an existing file says nothing here.
    if (!platform::entry_exists(path)) print_out("No configuration file found at " + path + ".\n");
    // Read before the wizard runs, because saving replaces the file these keys and tables come
    // from.
    const std::string kept = text_to_keep(path);
    return run_setup_wizard(path, kept_keys(kept), kept_router_tables(kept));
}

Config save_config(const std::string& path, const Config& config, std::string_view rest) {
    // Tested before anything is written, so a refused address leaves the existing file as it was.
    if (!is_valid_utf8(config.router_url)) {
        fail_unrecoverable("Failed to serialize config", "the address is not valid UTF-8");
    }
    // `config.routers` is not written: router tables reach the file only through `rest`, so a
    // caller that omits it drops them.
    const std::string text = config_file_text(config.router_url, config.notifications, config.plain_icons, rest);
    if (auto written = platform::replace_file(path, text); !written.ok()) {
        fail_unrecoverable("Failed to write config file", written.error().description);
    }
    // Reading the text back fills the routers and left-out lines from the tables in `rest`, which
    // the given `config` may not carry.
    auto parsed = parse_config_text(text);
    if (auto* read = std::get_if<ConfigText>(&parsed)) return config_of(path, std::move(*read));
    return config;  // an address that TOML cannot hold cannot reach here: it was written escaped
}

}  // namespace ostrel
