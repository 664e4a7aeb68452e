// The endless poll-and-present loop.
#pragma once

#include <string>

namespace ostrel {

// Polls `router_url` for ever, logging changes and presenting every result in
// the tray, with a notice when the router goes down or comes back unless
// `notices_on` is false. Returns only by unwinding (ExitRequest).
[[noreturn]] void run_watch_loop(const std::string& router_url, bool notices_on = true);

}  // namespace ostrel
