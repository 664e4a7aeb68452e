// The endless poll-and-present loop, and the one watcher of the session.
#pragma once

#include "app/config.hpp"

namespace ostrel {

// Watches `config`'s address for ever, logging changes and presenting every
// result in the tray, with a notice when the router goes down or comes back
// unless the configuration turns notices off. When a watcher already runs in
// the session, hands the configuration over to it instead (it reads the file
// again) and ends with 0, unless this start runs in the background and that
// one in a console: then it takes that one's place. Returns only by
// unwinding (ExitRequest).
[[noreturn]] void run_watch_loop(const Config& config, bool daemon);

// Asks the session's running watcher, if there is one, to end, and waits
// until its icon has left; says so either way.
void end_running_watcher();

}  // namespace ostrel
