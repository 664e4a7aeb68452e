// Every message of the logon start, on both systems side by side: the Task
// Scheduler task on Windows and the systemd user service on Linux. The Linux
// ones follow the forms of the Windows ones.
#pragma once

#include <cstddef>
#include <cstdint>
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

// ---- The systemd user service (Linux) ----------------------------------------

inline constexpr std::string_view user_service_question =
    "Would you like to install and run this via a systemd user service at logon? [y/N]: ";
std::string service_creating_text();        // "Creating systemd user service '...' ...\n"
std::string service_exe_text(std::string_view exe);
std::string service_unit_file_text(std::string_view path);
std::string service_write_failure_text(std::string_view path, std::string_view description);
std::string service_spawn_failure_text(std::string_view description);
std::string service_created_text();
std::string service_output_text(std::string_view trimmed_stdout);
// A systemctl step that failed: its status, both captured texts untrimmed, then
// the commands to run by hand.
std::string service_step_failure_text(std::string_view step, std::string_view status, std::string_view out,
                                      std::string_view err);
std::string service_starting_text();
std::string service_started_text();
inline constexpr std::string_view service_start_failure_text =
    "Failed to start service. Is it installed? Try: --configure\n";
std::string service_removing_text();
std::string service_removed_text();
inline constexpr std::string_view service_not_found_text = "Service not found or already removed.\n";
std::string service_remove_failure_text(std::string_view path, std::string_view description);

}  // namespace ostrel
