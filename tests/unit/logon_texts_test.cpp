/*
 * Pins the messages about starting at logon word for word, then plays the removal of the logon
 * task without starting a process. The removal is a loop between two sides: uninstall_step looks
 * at the answers so far and returns text plus either a run to make or an exit code, and the test
 * writes that run's result into the same answers before calling again. What has already happened
 * is thus told by which answers are filled in.
 */
#include "core/logon_texts.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// The texts whose form is easy to get wrong: the quoting of the hint, the
// word "exit" twice, untrimmed tool output, and the Linux forms that follow
// the Windows ones.
TEST(LogonTexts, KeepTheirExactForms) {
    EXPECT_EQ(task_hint_text("Ostrel Tray", "C:\\Program Files\\ostrel-tray.exe"),
              "Hint: Run manually from an elevated (admin) command prompt:\n"
              "    schtasks /create /tn \"Ostrel Tray\" /tr \"C:\\Program Files\\ostrel-tray.exe --daemon\" "
              "/sc onlogon /f\n");
    // The status argument already begins with "exit code", hence the doubled word. Output is
    // passed through with its spaces, and one newline is added after the error text even if it
    // ends in one, as the disable failure below shows with its blank line.
    EXPECT_EQ(task_elevated_failure_text("exit code: 1", " out \n", "err"),
              "Failed to create schtasks entry via UAC (exit exit code: 1):\n out \nerr\n");
    EXPECT_EQ(task_elevating_text, "Direct schtasks failed \u2014 elevating via UAC...\n");
    EXPECT_EQ(task_spawn_failure_text("PowerShell", "not found"), "Failed to spawn PowerShell: not found\n");
    EXPECT_EQ(autostart_creating_text(), "Creating desktop autostart entry 'ostrel-tray.desktop' ...\n");
    EXPECT_EQ(old_service_disable_failure_text("exit code: 1", "out\n", "err\n"),
              "Failed to disable ostrel-tray.service (exit exit code: 1):\nout\nerr\n\n");
    // 261 is the first length past the limit the text names.
    EXPECT_EQ(task_command_too_long_text(261),
              "The exe path is too long for a Task Scheduler task (261 characters, at most 260): move ostrel-tray to a "
              "shorter path and run --configure again.\n");
}

// --uninstall as the app runs it: each step's run answered by the case's
// exit statuses, the texts written collected, the runs made in order.
TEST(LogonTexts, UninstallTellsAMissingTaskFromOneStillThereAndRetriesElevated) {
    using R = UninstallRun;
    const std::string removing = "Removing Windows Task Scheduler task 'Ostrel Tray' ...\n";
    const std::string still_there =
        "The task 'Ostrel Tray' is still there and starts ostrel-tray at every logon.\n"
        "Hint: Run manually from an elevated (admin) command prompt:\n"
        "    schtasks /delete /tn \"Ostrel Tray\" /f\n";
    const std::string denied =
        "schtasks did not remove the task: ERROR: Access is denied.\n"
        "It is still there \u2014 removing it with administrator rights via UAC...\n";
    // answers and runs go by the same index: {1, 0, 0} means the delete failed, the query found
    // the task still there, and the elevated delete worked.
    struct Case {
        const char* name;
        std::vector<std::uint32_t> answers;  // exit statuses, one per run, in order
        std::vector<R> runs;
        std::string out, err;
        int exit_code;
    };
    const Case cases[] = {
        {"removed", {0}, {R::delete_task}, removing + "Task removed: Ostrel Tray\n", "", 0},
        {"not found",
         {1, 1},
         {R::delete_task, R::query_task},
         removing + "Task not found or already removed.\n",
         "",
         0},
        {"denied, then removed elevated",
         {1, 0, 0},
         {R::delete_task, R::query_task, R::delete_elevated},
         removing + denied + "Task removed (elevated): Ostrel Tray\n",
         "",
         0},
        {"denied, then refused at the elevation prompt",
         {1, 0, 1},
         {R::delete_task, R::query_task, R::delete_elevated},
         removing + denied,
         "Failed to remove the task via UAC (exit exit code: 1):\nout\nThe operation was canceled by the user.\n\n" +
             still_there,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UninstallAnswers answers;
        std::vector<R> runs;
        std::string out, err;
        for (int guard = 0; guard < 10; ++guard) {
            const UninstallStep step = uninstall_step("Ostrel Tray", answers);
            out += step.out;
            err += step.err;
            if (!step.run) {
                EXPECT_EQ(step.exit_code, c.exit_code);
                break;
            }
            // Must come before the lookup below, which would otherwise read past the end of the
            // answers.
            ASSERT_LT(runs.size(), c.answers.size()) << "one run too many";
            // Read before the run is recorded: with one run made, the size is 1 and picks the
            // second answer.
            const std::uint32_t code = c.answers[runs.size()];
            runs.push_back(*step.run);
            switch (*step.run) {
            case R::delete_task:
                answers.deleted = code;
                // Set even when the status is 0, so the "removed" case also proves that this text
                // is left out after a success.
                answers.delete_said = "ERROR: Access is denied.";
                break;
            case R::query_task: answers.queried = code; break;
            case R::delete_elevated:
                answers.elevated = code;
                answers.elevated_out = "out\n";
                answers.elevated_err = "The operation was canceled by the user.\n";
                break;
            }
        }
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
    }
    // A failed delete that said nothing is told by its exit status.
    UninstallAnswers silent;
    silent.deleted = 0x80070005;
    silent.queried = 0;
    // 61 characters are the first line with its newline (56) and "It is" (5). No "Removing" line
    // precedes them, since the delete is already answered.
    EXPECT_EQ(uninstall_step("Ostrel Tray", silent).out.substr(0, 61),
              "schtasks did not remove the task: exit code: 0x80070005\nIt is");
}

}  // namespace
}  // namespace ostrel
