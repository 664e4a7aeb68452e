// The logon start, one interface with a file per system: the Task Scheduler
// task on Windows (logon_start_win32.cpp), the desktop autostart entry on
// Linux (logon_start_linux.cpp). The operations keep the task's names on both.
#pragma once

namespace ostrel {

// Creates (or replaces) the task, retrying elevated when the direct creation
// fails; on Linux writes the autostart entry.
void install_task();
// Runs the task now; on Linux starts <program> --daemon detached, unless a
// watcher already runs.
void start_task();
// Deletes the task, retrying elevated when it is still there after a failed
// delete; on Linux the autostart entry, and the systemd user service of an
// earlier version where one is left. The exit status: 1 when the task is
// still there afterwards, else 0.
int uninstall_task();

}  // namespace ostrel
