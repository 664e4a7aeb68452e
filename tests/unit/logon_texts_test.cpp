#include "core/logon_texts.hpp"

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
    EXPECT_EQ(task_elevated_failure_text("exit code: 1", " out \n", "err"),
              "Failed to create schtasks entry via UAC (exit exit code: 1):\n out \nerr\n");
    EXPECT_EQ(task_elevating_text, "Direct schtasks failed \u2014 elevating via UAC...\n");
    EXPECT_EQ(task_spawn_failure_text("PowerShell", "not found"), "Failed to spawn PowerShell: not found\n");
    EXPECT_EQ(autostart_creating_text(), "Creating desktop autostart entry 'ostrel-tray.desktop' ...\n");
    EXPECT_EQ(old_service_disable_failure_text("exit code: 1", "out\n", "err\n"),
              "Failed to disable ostrel-tray.service (exit exit code: 1):\nout\nerr\n\n");
    EXPECT_EQ(task_command_too_long_text(261),
              "The exe path is too long for a Task Scheduler task (261 characters, at most 260): move ostrel-tray to a "
              "shorter path and run --configure again.\n");
}

}  // namespace
}  // namespace ostrel
