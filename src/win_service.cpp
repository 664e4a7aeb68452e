/*
 * Registers, starts and deletes the logon task by running schtasks and judging the result by its
 * exit code. Each public function builds an argument list and hands it to one shared helper, whose
 * result holds either an exit status or a spawn error. Installing makes a direct attempt first and
 * goes through an elevated PowerShell when schtasks exits with a failure; starting and deleting
 * make one attempt. The functions share no state beyond the fixed task name.
 */
#include "win_service.hpp"

#include <string>
#include <vector>

#include "app/exit.hpp"
#include "core/command_line.hpp"
#include "core/task_definition.hpp"
#include "core/text.hpp"
#include "platform/legacy_charset.hpp"
#include "platform/os_error.hpp"
#include "platform/platform.hpp"

namespace win_service {

namespace {

using ostrel::print_err;
using ostrel::print_out;

// When the system can't give the path, the fallback name goes into both the task definition and
// the manual hint.
std::string exe_path() {
    return ostrel::platform::executable_path().value_or(std::string(ostrel::fallback_exe_name));
}

using ostrel::platform::SystemTool;

// A tool that can't be located is reported in the same form as one that failed to start, so
// callers need only test `exited` before reading the exit code or output.
ostrel::platform::ProcessRun run(SystemTool tool, const std::vector<std::string>& args) {
    const std::optional<std::string> path = ostrel::platform::system_tool_path(tool);
    if (!path) return {std::nullopt, ostrel::platform::os_error(2)};  // ENOENT and ERROR_FILE_NOT_FOUND alike
    return ostrel::platform::run_process(*path, args);
}

std::string tool_text(std::string_view bytes) {
    return ostrel::tool_output_text(bytes, &ostrel::platform::decode_oem);
}

}  // namespace

void install_task() {
    const std::string task(ostrel::task_name);
    const std::string exe = exe_path();
    print_out("Creating Windows Task Scheduler task '" + task + "' ...\n");
    print_out("Using exe path: " + exe + "\n");

    // The definition goes to a file of its own that lives until both runs
    // have ended: the elevated run reads the same one.
    ostrel::platform::Error write_error;
    // UTF-16LE with a byte order mark, written as bytes; the account and path are fixed here,
    // before any elevation, so the task belongs to the user who asked for it.
    const std::string definition = ostrel::utf16le_with_bom(
        ostrel::logon_task_xml(ostrel::platform::current_user_account(), exe));
    const auto file = ostrel::platform::write_temporary_file("ostrel-tray-task", ".xml", definition, write_error);
    if (!file) ostrel::refuse("Failed to write the task definition: " + write_error.description + "\n");

    // Both attempts use this one argument list, so the elevated run creates the same task from the
    // same file.
    const std::vector<std::string> create = ostrel::schtasks_create_args(task, file->path());
    const auto direct = run(SystemTool::schtasks, create);
    // Failing to start schtasks ends the install here. Only a run that ended with a non-zero code,
    // such as 1, goes on to the elevated attempt.
    if (!direct.exited) ostrel::refuse("Failed to spawn schtasks: " + direct.spawn_error.description + "\n");
    if (direct.exited->exit_code == 0) {
        print_out("Created task: " + task + "\n");
        const std::string out = tool_text(direct.exited->out);
        if (!out.empty()) print_out("schtasks output: " + std::string(ostrel::trim_whitespace(out)) + "\n");
        return;
    }

    // The direct run's own texts are not shown: only the elevated run's are.
    print_out("Direct schtasks failed \u2014 elevating via UAC...\n");
    // The elevated PowerShell starts schtasks by the same full path the direct run used.
    const std::string schtasks = ostrel::platform::system_tool_path(SystemTool::schtasks).value_or("schtasks");
    // The arguments are first joined into one command line, then placed in a script, then encoded,
    // so the quoting inside them need not survive another round of command-line parsing.
    const std::string script = ostrel::elevated_run_script(schtasks, ostrel::join_command_line(create));
    const auto elevated = run(SystemTool::powershell, ostrel::powershell_args(ostrel::encode_command(script)));
    if (!elevated.exited) {
        ostrel::refuse("Failed to spawn PowerShell: " + elevated.spawn_error.description + "\n");
    }
    const std::string out = tool_text(elevated.exited->out);
    if (elevated.exited->exit_code == 0) {
        print_out("Created task (elevated): " + task + "\n");
        if (!out.empty()) print_out(std::string(ostrel::trim_whitespace(out)) + "\n");
        return;
    }
    // Unlike the spawn failures above, this prints both output streams and returns normally to the
    // caller.
    print_err("Failed to create schtasks entry via UAC (exit " + ostrel::exit_status_text(elevated.exited->exit_code) +
              "):\n" + out + tool_text(elevated.exited->err) + "\n");
    // The hint spells the task out with /tr instead of /xml, because the temporary definition does
    // not outlive this function.
    print_err("Hint: Run manually from an elevated (admin) command prompt:\n    schtasks /create /tn \"" + task +
              "\" /tr \"" + exe + " --daemon\" /sc onlogon /f\n");
}

void start_task() {
    const std::string task(ostrel::task_name);
    print_out("Starting Task Scheduler task '" + task + "' ...\n");
    const auto result = run(SystemTool::schtasks, ostrel::schtasks_run_args(task));
    if (!result.exited) {
        print_err("Error: " + result.spawn_error.description + "\n");
    } else if (result.exited->exit_code == 0) {
        print_out("Task started: " + task + "\n");
    } else {
        print_err("Failed to start task. Is it installed? Try: --configure\n");
    }
}

void uninstall_task() {
    const std::string task(ostrel::task_name);
    print_out("Removing Windows Task Scheduler task '" + task + "' ...\n");
    // Every non-zero exit takes the last branch and is printed as ordinary output, so removing an
    // absent task is not treated as an error.
    const auto result = run(SystemTool::schtasks, ostrel::schtasks_delete_args(task));
    if (!result.exited) {
        print_err("Error: " + result.spawn_error.description + "\n");
    } else if (result.exited->exit_code == 0) {
        print_out("Task removed: " + task + "\n");
    } else {
        print_out("Task not found or already removed.\n");
    }
}

}  // namespace win_service
