// The endless poll-and-present loop.
#pragma once

#include <string>

namespace ostrel {

// Polls `router_url` for ever, logging changes and presenting every result in
// the tray. Returns only by unwinding (ExitRequest).
[[noreturn]] void run_watch_loop(const std::string& router_url);

}  // namespace ostrel
