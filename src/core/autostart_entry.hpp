// The freedesktop autostart entry that starts the Linux build at each logon:
// every desktop's session manager runs $XDG_CONFIG_HOME/autostart/*.desktop
// (and systemd's xdg-autostart generator turns them into units). Pure
// composition: the file's text and the quoting of its Exec key.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace ostrel {

inline constexpr std::string_view autostart_entry_name = "ostrel-tray.desktop";
// The command when the running program's own path cannot be determined: the
// session manager looks a bare name up on PATH.
inline constexpr std::string_view autostart_fallback_exe = "ostrel-tray";

// <config home>/autostart, the user's own autostart folder.
std::string autostart_folder(std::string_view config_home);

// One argument of an Exec line, in double quotes, with '"', '`', '$' and '\'
// escaped by a backslash and '%' doubled (a field code otherwise). No string
// escaping yet: see desktop_string_escape.
std::string exec_quote(std::string_view argument);

// A value as a desktop entry stores it: the backslash doubled (the only one
// of the escapes \s \n \t \r \\ that a value without control characters and
// leading blanks needs).
std::string desktop_string_escape(std::string_view value);

// Why a program path cannot go into an entry: the file must be UTF-8, and a
// control character (a line feed among them) has no safe form in an Exec line.
enum class ExecPathProblem { not_utf8, control_character };

// The Exec key's value as the file holds it: the quoted program and --daemon.
std::variant<std::string, ExecPathProblem> autostart_exec(std::string_view exe);

// The whole entry, given autostart_exec's value.
std::string autostart_entry(std::string_view exec_value);

}  // namespace ostrel
