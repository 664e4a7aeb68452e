#include "core/logon_texts.hpp"

#include "core/task_definition.hpp"
#include "core/user_service.hpp"

namespace ostrel {

namespace {

std::string quoted_unit() { return "'" + std::string(service_unit_name) + "'"; }

}  // namespace

std::string task_creating_text(std::string_view task) {
    return "Creating Windows Task Scheduler task '" + std::string(task) + "' ...\n";
}
std::string task_exe_text(std::string_view exe) { return "Using exe path: " + std::string(exe) + "\n"; }
std::string task_definition_failure_text(std::string_view description) {
    return "Failed to write the task definition: " + std::string(description) + "\n";
}
std::string task_command_too_long_text(std::size_t length) {
    return "The exe path is too long for a Task Scheduler task (" + std::to_string(length) + " characters, at most " +
           std::to_string(task_command_limit) + "): move ostrel-tray to a shorter path and run --configure again.\n";
}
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

std::string service_creating_text() { return "Creating systemd user service " + quoted_unit() + " ...\n"; }
std::string service_exe_text(std::string_view exe) { return "Using exe path: " + std::string(exe) + "\n"; }
std::string service_unit_file_text(std::string_view path) { return "Writing unit file: " + std::string(path) + "\n"; }
std::string service_write_failure_text(std::string_view path, std::string_view description) {
    return "Failed to write unit file " + std::string(path) + ": " + std::string(description) + "\n";
}
std::string service_spawn_failure_text(std::string_view description) {
    return "Failed to spawn systemctl: " + std::string(description) + "\n";
}
std::string service_created_text() { return "Created service: " + std::string(service_unit_name) + "\n"; }
std::string service_output_text(std::string_view trimmed_stdout) {
    return "systemctl output: " + std::string(trimmed_stdout) + "\n";
}
std::string service_step_failure_text(std::string_view step, std::string_view status, std::string_view out,
                                      std::string_view err) {
    std::string text = "Failed to ";
    text.append(step).append(" (exit ").append(status).append("):\n").append(out).append(err).append("\n");
    text.append("Hint: Run manually:\n    systemctl --user daemon-reload && systemctl --user enable ")
        .append(service_unit_name)
        .append("\n");
    return text;
}
std::string service_starting_text() { return "Starting systemd user service " + quoted_unit() + " ...\n"; }
std::string service_started_text() { return "Service started: " + std::string(service_unit_name) + "\n"; }
std::string service_removing_text() { return "Removing systemd user service " + quoted_unit() + " ...\n"; }
std::string service_removed_text() { return "Service removed: " + std::string(service_unit_name) + "\n"; }
std::string service_remove_failure_text(std::string_view path, std::string_view description) {
    return "Failed to remove unit file " + std::string(path) + ": " + std::string(description) + "\n";
}


}  // namespace ostrel
