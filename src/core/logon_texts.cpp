/*
 * Builds the logon start's messages as strings and decides the steps of an uninstall. Nothing here
 * prints, starts a process or keeps state, so the outcome depends on the arguments alone. The
 * message functions set their arguments between fixed words and end with a newline, so texts can
 * be written one after another as they are. uninstall_step also makes decisions: it reads the
 * answers gathered so far, returns the next run or the end, and expects to be called again with
 * that run's answer filled in.
 */
#include "core/logon_texts.hpp"

#include "core/autostart_entry.hpp"
#include "core/command_line.hpp"
#include "core/task_definition.hpp"
#include "core/user_service.hpp"

namespace ostrel {

// The views are turned into std::string first because + does not join a literal and a string_view.
std::string task_creating_text(std::string_view task) {
    return "Creating Windows Task Scheduler task '" + std::string(task) + "' ...\n";
}
std::string task_exe_text(std::string_view exe) { return "Using exe path: " + std::string(exe) + "\n"; }
std::string task_definition_failure_text(std::string_view description) {
    return "Failed to write the task definition: " + std::string(description) + "\n";
}
// Only words the refusal: the length is not compared here, and the limit shown comes from the
// constant, so the two cannot drift apart.
std::string task_command_too_long_text(std::size_t length) {
    return "The exe path is too long for a Task Scheduler task (" + std::to_string(length) + " characters, at most " +
           std::to_string(task_command_limit) + "): move ostrel-tray to a shorter path and run --configure again.\n";
}
// Takes the tool's name because the elevated delete reuses it for PowerShell.
std::string task_spawn_failure_text(std::string_view tool, std::string_view description) {
    return "Failed to spawn " + std::string(tool) + ": " + std::string(description) + "\n";
}
std::string task_created_text(std::string_view task) { return "Created task: " + std::string(task) + "\n"; }
std::string task_output_text(std::string_view trimmed_stdout) {
    return "schtasks output: " + std::string(trimmed_stdout) + "\n";
}
std::string task_created_elevated_text(std::string_view task) {
    return "Created task (elevated): " + std::string(task) + "\n";
}
// Nothing separates `out` from `err`, and the closing newline is added even after a text that ends
// in one: "" and "Denied\n" give "(exit 1):\nDenied\n\n".
std::string task_elevated_failure_text(std::string_view status, std::string_view out, std::string_view err) {
    std::string text = "Failed to create schtasks entry via UAC (exit ";
    text.append(status).append("):\n").append(out).append(err).append("\n");
    return text;
}
std::string task_hint_text(std::string_view task, std::string_view exe) {
    return "Hint: Run manually from an elevated (admin) command prompt:\n    schtasks /create /tn \"" +
           std::string(task) + "\" /tr \"" + std::string(exe) + " --daemon\" /sc onlogon /f\n";
}
std::string task_starting_text(std::string_view task) {
    return "Starting Task Scheduler task '" + std::string(task) + "' ...\n";
}
std::string task_started_text(std::string_view task) { return "Task started: " + std::string(task) + "\n"; }
std::string task_removing_text(std::string_view task) {
    return "Removing Windows Task Scheduler task '" + std::string(task) + "' ...\n";
}
std::string task_removed_text(std::string_view task) { return "Task removed: " + std::string(task) + "\n"; }
std::string logon_error_text(std::string_view description) { return "Error: " + std::string(description) + "\n"; }

namespace {

// Shared by the two ways an elevated delete can fail, a bad exit status and a PowerShell that did
// not start, so both end in the same hint.
std::string task_still_there_text(std::string_view task) {
    return "The task '" + std::string(task) +
           "' is still there and starts ostrel-tray at every logon.\n"
           "Hint: Run manually from an elevated (admin) command prompt:\n    schtasks /delete /tn \"" +
           std::string(task) + "\" /f\n";
}

}  // namespace

// The tests follow the order of the runs, and each dereferences only an answer that an earlier
// line found present. With deleted = 1 and queried = 0 the step is delete_elevated; once elevated
// = 0 is added, the same call ends with exit code 0.
UninstallStep uninstall_step(std::string_view task, const UninstallAnswers& a) {
    if (!a.deleted) return {UninstallRun::delete_task, task_removing_text(task), "", 0};
    if (*a.deleted == 0) return {std::nullopt, task_removed_text(task), "", 0};
    // Both texts stay empty: whether the failed delete matters is known only after the query.
    if (!a.queried) return {UninstallRun::query_task, "", "", 0};
    // Any status but 0 counts as "no such task", which ends as a success since nothing is left to
    // remove.
    if (*a.queried != 0) return {std::nullopt, std::string(task_not_found_text), "", 0};
    if (!a.elevated) {
        // Falls back to the exit status so that the sentence never breaks off after its colon.
        const std::string said = a.delete_said.empty() ? exit_status_text(*a.deleted) : a.delete_said;
        return {UninstallRun::delete_elevated,
                "schtasks did not remove the task: " + said +
                    "\nIt is still there \u2014 removing it with administrator rights via UAC...\n",
                "", 0};
    }
    if (*a.elevated == 0) return {std::nullopt, "Task removed (elevated): " + std::string(task) + "\n", "", 0};
    // The one ending that fills `err` and returns 1.
    std::string err = "Failed to remove the task via UAC (exit ";
    err.append(exit_status_text(*a.elevated)).append("):\n").append(a.elevated_out).append(a.elevated_err).append("\n");
    return {std::nullopt, "", err + task_still_there_text(task), 1};
}

// Stands apart from uninstall_step because a process that never started has no exit status: with
// `elevated` still empty, another call would ask for the same elevated run again.
std::string task_elevated_spawn_failure_text(std::string_view task, std::string_view description) {
    return task_spawn_failure_text("PowerShell", description) + task_still_there_text(task);
}

std::string autostart_creating_text() {
    return "Creating desktop autostart entry '" + std::string(autostart_entry_name) + "' ...\n";
}
std::string autostart_exe_text(std::string_view exe) { return "Using exe path: " + std::string(exe) + "\n"; }
std::string autostart_created_text(std::string_view path) {
    return "Created autostart entry: " + std::string(path) + "\n";
}
std::string autostart_write_failure_text(std::string_view path, std::string_view description) {
    return "Failed to write autostart entry " + std::string(path) + ": " + std::string(description) + "\n";
}
std::string autostart_not_utf8_text(std::string_view exe) {
    std::string text =
        "Cannot create the autostart entry: the program's path is not valid UTF-8, and a desktop "
        "entry must be: ";
    // append returns a reference to the local, but the return type is a value, so the caller gets
    // its own copy.
    return text.append(exe).append(
        "\nMove ostrel-tray to a folder whose name is valid UTF-8, then run --configure again.\n");
}
std::string autostart_control_character_text(std::string_view exe) {
    std::string text =
        "Cannot create the autostart entry: the program's path holds a control character, which a "
        "desktop entry's Exec line cannot carry: ";
    return text.append(exe).append("\nMove ostrel-tray to another folder, then run --configure again.\n");
}
std::string autostart_starting_text(std::string_view exe) {
    return "Starting " + std::string(exe) + " --daemon in the background ...\n";
}
std::string autostart_started_text(long pid, std::string_view log_file) {
    return "Started (process " + std::to_string(pid) + "); its lines go to " + std::string(log_file) + "\n";
}
std::string autostart_ended_text(std::string_view status, std::string_view log_file) {
    std::string text = "It ended at once (";
    return text.append(status).append("); see its log: ").append(log_file).append("\n");
}
std::string autostart_removing_text() {
    return "Removing desktop autostart entry '" + std::string(autostart_entry_name) + "' ...\n";
}
std::string autostart_removed_text(std::string_view path) {
    return "Autostart entry removed: " + std::string(path) + "\n";
}
std::string autostart_remove_failure_text(std::string_view path, std::string_view description) {
    return "Failed to remove " + std::string(path) + ": " + std::string(description) + "\n";
}
std::string old_service_disabled_text() {
    return "Disabled the systemd user service of an earlier version: " + std::string(service_unit_name) + "\n";
}
std::string old_service_removed_text(std::string_view path) { return "Unit file removed: " + std::string(path) + "\n"; }
// Laid out like task_elevated_failure_text: the status in brackets, then `out` and `err`
// unseparated, then a newline.
std::string old_service_disable_failure_text(std::string_view status, std::string_view out, std::string_view err) {
    std::string text = "Failed to disable ";
    text.append(service_unit_name).append(" (exit ").append(status).append("):\n").append(out).append(err).append("\n");
    return text;
}
std::string systemctl_spawn_failure_text(std::string_view description) {
    return "Failed to run systemctl: " + std::string(description) + "\n";
}

}  // namespace ostrel
