// The Task Scheduler task that starts the program at logon.
#pragma once

namespace win_service {

// Creates (or replaces) the task, retrying elevated when the direct creation fails.
void install_task();
// Runs the task now.
void start_task();
// Deletes the task.
void uninstall_task();

}  // namespace win_service
