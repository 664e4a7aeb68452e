// The logon start, one interface with a file per system: the Task Scheduler
// task on Windows (logon_start_win32.cpp), the systemd user service on Linux
// (logon_start_linux.cpp). The operations keep the task's names on both.
#pragma once

namespace ostrel {

// Creates (or replaces) the task, retrying elevated when the direct creation fails.
void install_task();
// Runs the task now.
void start_task();
// Deletes the task.
void uninstall_task();

}  // namespace ostrel
