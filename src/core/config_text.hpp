// The configuration file's text: the typed address, the one line we write,
// and what we accept when reading.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel {

// Trims white space, adds "http://" unless the text starts with "http://" or
// "https://" (case-sensitive), and drops trailing slashes. No other checks.
std::string normalize_url(std::string_view typed);

// `router_url = "<value>"` and a line feed, the value as a TOML basic string;
// then `notifications = true|false` and `plain_icons = true|false`, each with
// a line feed, for the keys that are given; then `rest` as it stands (the
// other keys and tables of a file the wizard replaces, see KeptKeys).
std::string config_file_text(std::string_view router_url, std::optional<bool> notifications = std::nullopt,
                             std::optional<bool> plain_icons = std::nullopt, std::string_view rest = {});

// What start-up does about the configuration, by whether the file exists and the flags.
enum class ConfigStep {
    read_file,
    refuse_missing_file,      // daemon mode, no file
    refuse_wizard_in_daemon,  // daemon mode with --configure over an existing file
    run_wizard,
};
ConfigStep config_step(bool file_present, bool daemon, bool configure);

// Where the file goes wrong and what it should say there, in plain words:
// "expected true or false for notifications, found `no`".
struct ConfigTextError {
    std::size_t line = 0;    // from 1; 0 when the fault has no one place (a missing key)
    std::size_t column = 0;  // in characters, from 1
    std::string description;
    bool operator==(const ConfigTextError&) const = default;
};

// The fault with the file it is in: "<path>, line 2, column 17: <description>",
// or "<path>: <description>" where it has no place.
std::string config_error_text(std::string_view path, const ConfigTextError& error);

// A router watched beside the first: a `[[routers]]` table.
struct RouterEntry {
    std::string url;   // used unchanged, as `router_url` is
    std::string name;  // shown instead of the address in headings; may be empty
    bool operator==(const RouterEntry&) const = default;
};

// What the file says: `router_url`, and the switches the file has.
struct ConfigText {
    std::string router_url;
    std::optional<bool> notifications;      // absent: notices are on
    std::optional<bool> plain_icons;        // absent: the icons carry their shapes
    std::vector<RouterEntry> routers = {};  // the further routers, in the file's order
    // The `[[routers]]` tables that cannot be used, each with its place: they
    // are left out, the others watched.
    std::vector<ConfigTextError> left_out = {};
    bool operator==(const ConfigText&) const = default;
};

// Any valid TOML document with the root key `router_url` as a string, and
// optionally the root keys `notifications` and `plain_icons` as booleans and
// `[[routers]]` tables, each with `url` (a string, byte-unequal to every
// address before it) and optionally `name` (a string); other keys are ignored.
std::variant<ConfigText, ConfigTextError> parse_config_text(std::string_view toml_text);

// "Router left out: <path>, line 7, column 1: <description>\n", for the
// console or the log, at start and at every reading again.
std::string router_left_out_line(std::string_view path, const ConfigTextError& error);

// The switches of a file that the wizard replaces, so that the new file keeps
// them: each one nullopt unless the text is a TOML document in which that root
// key is a boolean (whatever else the document holds).
struct KeptKeys {
    std::optional<bool> notifications;
    std::optional<bool> plain_icons;
    bool operator==(const KeptKeys&) const = default;
};
KeptKeys kept_keys(std::string_view toml_text);

// The `[[routers]]` tables of such a file as TOML text to follow the lines of
// config_file_text, so that the new file keeps them too (other keys it does
// not); empty when there is none or the text is no TOML document.
std::string kept_router_tables(std::string_view toml_text);

}  // namespace ostrel
