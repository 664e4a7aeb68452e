// Command lines for the child processes of the logon task: the C runtime's
// quoting, the schtasks argument lists, and the elevated retry through
// PowerShell.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

inline constexpr std::string_view task_name = "Ostrel Tray";
// The executable path when the running program's own cannot be determined.
inline constexpr std::string_view fallback_exe_name = "ostrel-tray.exe";

// One argument written so that the C runtime's argument parsing gives it back
// unchanged: quoted when it holds a blank or a tab or is empty, '"' as '\"',
// backslashes before a quote or before the closing quote doubled.
std::string quote_argument(std::string_view arg);

// The arguments quoted one by one and joined by single blanks.
std::string join_command_line(std::span<const std::string> args);

// schtasks /create /tn <task> /xml <definition file> /f
std::vector<std::string> schtasks_create_args(std::string_view task, std::string_view definition_path);
std::vector<std::string> schtasks_run_args(std::string_view task);
// schtasks /delete /tn <task> /f
std::vector<std::string> schtasks_delete_args(std::string_view task);
// schtasks /query /tn <task>: exit status 0 when the task exists.
std::vector<std::string> schtasks_query_args(std::string_view task);

// `text` as a single-quoted PowerShell literal. PowerShell takes U+2018 to
// U+201B as single quotes too, so each of them is doubled like ' itself.
std::string powershell_literal(std::string_view text);

// Starts `schtasks_path` with `arguments` (one command-line string) through
// the elevation prompt, waits, and exits with its exit code; a declined prompt
// or any other error exits with 1. Both texts stand only inside literals.
std::string elevated_run_script(std::string_view schtasks_path, std::string_view arguments);

// Base64 of the script's UTF-16LE form, as -EncodedCommand takes it.
std::string encode_command(std::string_view script);
// The reverse; nullopt when `encoded` is not base64 of whole UTF-16 units.
std::optional<std::string> decode_command(std::string_view encoded);

// -NoProfile -NonInteractive -ExecutionPolicy Bypass -EncodedCommand <encoded>
std::vector<std::string> powershell_args(std::string_view encoded_script);

// Decodes the console's OEM code page (platform::decode_oem); nullopt when
// there is none.
using OemDecoder = std::optional<std::string> (*)(std::string_view bytes);

// A tool's captured output as UTF-8 text. schtasks and Windows PowerShell
// write to a pipe in the OEM code page (850, 936, ...): output that is valid
// UTF-8 stays as it is, other output is decoded from that code page, and
// without a decoder its invalid bytes become U+FFFD.
std::string tool_output_text(std::string_view bytes, OemDecoder oem);

// "exit code: 5", or "exit code: 0xc0000005" when the top bit is set (an NTSTATUS).
std::string exit_status_text(std::uint32_t code);

}  // namespace ostrel
