// Every message of the logon start, on both systems side by side: the Task
// Scheduler task on Windows and the desktop autostart entry on Linux. The
// Linux ones follow the forms of the Windows ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// ---- The Task Scheduler task (Windows) --------------------------------------

inline constexpr std::string_view task_question =
    "Would you like to install and run this via Windows Task Scheduler at logon? [y/N]: ";
std::string task_creating_text(std::string_view task);
std::string task_exe_text(std::string_view exe);
std::string task_definition_failure_text(std::string_view description);
// The exe path has `length` UTF-16 units, more than a task's Command takes.
std::string task_command_too_long_text(std::size_t length);
std::string task_spawn_failure_text(std::string_view tool, std::string_view description);
std::string task_created_text(std::string_view task);
std::string task_output_text(std::string_view trimmed_stdout);
inline constexpr std::string_view task_elevating_text = "Direct schtasks failed \u2014 elevating via UAC...\n";
std::string task_created_elevated_text(std::string_view task);
// The elevated run failed: its status, both captured texts untrimmed, then the
// command to run by hand (the path without quotes of its own there).
std::string task_elevated_failure_text(std::string_view status, std::string_view out, std::string_view err);
std::string task_hint_text(std::string_view task, std::string_view exe);
std::string task_starting_text(std::string_view task);
std::string task_started_text(std::string_view task);
inline constexpr std::string_view task_start_failure_text = "Failed to start task. Is it installed? Try: --configure\n";
std::string task_removing_text(std::string_view task);
std::string task_removed_text(std::string_view task);
inline constexpr std::string_view task_not_found_text = "Task not found or already removed.\n";
std::string logon_error_text(std::string_view description);  // "Error: ...\n", both systems

// --uninstall on Windows: a delete that fails is followed by a query, which
// tells a task that is gone from one still there by its exit status alone
// (schtasks answers in the user's language); one still there (created
// through the elevation prompt, so deleting it is denied) is deleted again
// with administrator rights, as creating it was.
enum class UninstallRun { delete_task, query_task, delete_elevated };
// What the runs so far answered: exit statuses, and the texts shown.
struct UninstallAnswers {
    std::optional<std::uint32_t> deleted;
    std::string delete_said;  // the failed delete's error (or output) text, trimmed
    std::optional<std::uint32_t> queried;
    std::optional<std::uint32_t> elevated;
    std::string elevated_out, elevated_err;
};
struct UninstallStep {
    std::optional<UninstallRun> run;  // the next run; none: done
    std::string out, err;             // written before it, or at the end
    int exit_code = 0;                // once done: 1 only when the task is still there
    bool operator==(const UninstallStep&) const = default;
};
UninstallStep uninstall_step(std::string_view task, const UninstallAnswers& answers);
// PowerShell could not be started for the elevated delete: the task stays.
std::string task_elevated_spawn_failure_text(std::string_view task, std::string_view description);

// ---- The desktop autostart entry (Linux) -------------------------------------

inline constexpr std::string_view autostart_question =
    "Would you like to install and run this via your desktop's autostart at logon? [y/N]: ";
std::string autostart_creating_text();  // "Creating desktop autostart entry 'ostrel-tray.desktop' ...\n"
std::string autostart_exe_text(std::string_view exe);
std::string autostart_created_text(std::string_view path);
std::string autostart_write_failure_text(std::string_view path, std::string_view description);
inline constexpr std::string_view autostart_no_home_text = "neither XDG_CONFIG_HOME nor HOME is set";
// The program's path cannot go into an entry; `exe` in its display form.
std::string autostart_not_utf8_text(std::string_view exe);
std::string autostart_control_character_text(std::string_view exe);
std::string autostart_starting_text(std::string_view exe);
std::string autostart_started_text(long pid, std::string_view log_file);
inline constexpr std::string_view autostart_no_log_text = "(no log file: neither XDG_STATE_HOME nor HOME is set)";
// The started watcher ended before it began to watch (no configuration, for one).
std::string autostart_ended_text(std::string_view status, std::string_view log_file);
inline constexpr std::string_view autostart_already_running_text =
    "ostrel-tray is already running in this session; nothing was started.\n";
std::string autostart_removing_text();
std::string autostart_removed_text(std::string_view path);
inline constexpr std::string_view autostart_not_found_text = "Autostart entry not found or already removed.\n";
std::string autostart_remove_failure_text(std::string_view path, std::string_view description);
// The systemd user service of earlier versions, taken away with the entry.
std::string old_service_disabled_text();
std::string old_service_removed_text(std::string_view path);
std::string old_service_disable_failure_text(std::string_view status, std::string_view out, std::string_view err);
std::string systemctl_spawn_failure_text(std::string_view description);

}  // namespace ostrel
