#include "app/logon_start.hpp"

#include <string>
#include <vector>

#include "app/console.hpp"
#include "app/exit.hpp"
#include "core/command_line.hpp"
#include "core/logon_texts.hpp"
#include "core/task_definition.hpp"
#include "core/text.hpp"
#include "platform/legacy_charset.hpp"
#include "platform/os_error.hpp"
#include "platform/platform.hpp"

namespace ostrel {

namespace {

std::string exe_path() { return platform::executable_path().value_or(std::string(fallback_exe_name)); }

using platform::SystemTool;

// An error result means the tool was not found or did not start; a tool that ran and failed gives
// an ok result with a nonzero exit_code. Callers therefore test ok() before they look at the exit
// code.
platform::Result<platform::ProcessExit> run(SystemTool tool, const std::vector<std::string>& args) {
    const std::optional<std::string> path = platform::system_tool_path(tool);
    if (!path) return platform::os_error(2);  // ENOENT and ERROR_FILE_NOT_FOUND alike
    return platform::run_process(*path, args);
}

std::string tool_text(std::string_view bytes) { return tool_output_text(bytes, &platform::decode_oem); }

// schtasks with `args`, run by an elevated PowerShell, which starts it by the
// same full path the direct runs use.
platform::Result<platform::ProcessExit> run_schtasks_elevated(const std::vector<std::string>& args) {
    const std::string schtasks = platform::system_tool_path(SystemTool::schtasks).value_or("schtasks");
    const std::string script = elevated_run_script(schtasks, join_command_line(args));
    return run(SystemTool::powershell, powershell_args(encode_command(script)));
}

}  // namespace

void install_task() {
    const std::string task(task_name);
    const std::string exe = exe_path();
    print_out(task_creating_text(task));
    print_out(task_exe_text(exe));
    // Refused here, in words, rather than by schtasks in its own.
    if (const std::size_t length = task_command_length(exe); length > task_command_limit) {
        print_err(task_command_too_long_text(length));
        return;
    }

    // The definition goes to a file of its own that lives until both runs
    // have ended: the elevated run reads the same one.
    const std::string definition = utf16le_with_bom(logon_task_xml(platform::current_user_sid(), exe));
    const auto file = platform::write_temporary_file("ostrel-tray-task", ".xml", definition);
    if (!file.ok()) refuse(task_definition_failure_text(file.error().description));

    const std::vector<std::string> create = schtasks_create_args(task, file.value()->path());
    const auto direct = run(SystemTool::schtasks, create);
    if (!direct.ok()) refuse(task_spawn_failure_text("schtasks", direct.error().description));
    if (direct->exit_code == 0) {
        print_out(task_created_text(task));
        const std::string out = tool_text(direct->out);
        if (!out.empty()) print_out(task_output_text(trim_whitespace(out)));
        return;
    }

    // The direct run's own texts are not shown: only the elevated run's are.
    print_out(task_elevating_text);
    const auto elevated = run_schtasks_elevated(create);
    if (!elevated.ok()) refuse(task_spawn_failure_text("PowerShell", elevated.error().description));
    const std::string out = tool_text(elevated->out);
    if (elevated->exit_code == 0) {
        print_out(task_created_elevated_text(task));
        if (!out.empty()) print_out(std::string(trim_whitespace(out)) + "\n");
        return;
    }
    print_err(task_elevated_failure_text(exit_status_text(elevated->exit_code), out, tool_text(elevated->err)));
    print_err(task_hint_text(task, exe));
}

void start_task() {
    const std::string task(task_name);
    print_out(task_starting_text(task));
    const auto result = run(SystemTool::schtasks, schtasks_run_args(task));
    if (!result.ok()) {
        print_err(logon_error_text(result.error().description));
    } else if (result->exit_code == 0) {
        print_out(task_started_text(task));
    } else {
        print_err(task_start_failure_text);
    }
}

int uninstall_task() {
    const std::string task(task_name);
    UninstallAnswers answers;
    for (;;) {
        const UninstallStep step = uninstall_step(task, answers);
        if (!step.out.empty()) print_out(step.out);
        if (!step.err.empty()) print_err(step.err);
        if (!step.run) return step.exit_code;
        switch (*step.run) {
        case UninstallRun::delete_task:
        case UninstallRun::query_task: {
            const bool deleting = *step.run == UninstallRun::delete_task;
            const auto result =
                run(SystemTool::schtasks, deleting ? schtasks_delete_args(task) : schtasks_query_args(task));
            if (!result.ok()) {
                print_err(logon_error_text(result.error().description));
                return 0;
            }
            if (!deleting) {
                answers.queried = result->exit_code;
                break;
            }
            answers.deleted = result->exit_code;
            // Shown, in the user's language, only when the task turns out to be still there.
            const std::string err(trim_whitespace(tool_text(result->err)));
            answers.delete_said = err.empty() ? std::string(trim_whitespace(tool_text(result->out))) : err;
            break;
        }
        case UninstallRun::delete_elevated: {
            const auto elevated = run_schtasks_elevated(schtasks_delete_args(task));
            if (!elevated.ok()) {
                print_err(task_elevated_spawn_failure_text(task, elevated.error().description));
                return 1;
            }
            answers.elevated = elevated->exit_code;
            answers.elevated_out = tool_text(elevated->out);
            answers.elevated_err = tool_text(elevated->err);
            break;
        }
        }
    }
}

}  // namespace ostrel
