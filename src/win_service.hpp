// The logon start: the Task Scheduler task on Windows (win_service.cpp), the
// systemd user service on Linux (linux_service.cpp).
#pragma once

namespace win_service {

// Creates (or replaces) the task, retrying elevated when the direct creation fails.
void install_task();
// Runs the task now.
void start_task();
// Deletes the task.
void uninstall_task();

}  // namespace win_service
