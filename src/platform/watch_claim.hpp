// One watcher per user session, and the newest start takes over: the claim
// is held by the one process of the session that watches. A new claim asks
// the holder to let go and waits for it; from then on every wait of the old
// holder ends with WaitEnd::taken_over.
//   Windows: a mutex and an event in the session's own Local\ namespace.
//   Linux: a lock file in $XDG_RUNTIME_DIR (else in `fallback_folder`), held
//   with flock, and a write to it, which the holder's wait sees through inotify.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace ostrel::platform {

class WatchClaim {
public:
    virtual ~WatchClaim() = default;  // lets go: a waiting newer start gets the claim
};

// Takes the claim, asking any holder to end and waiting up to `holder_wait`
// for it to let go.
Result<std::unique_ptr<WatchClaim>> claim_watch(const std::string& fallback_folder, std::chrono::milliseconds holder_wait);

// Whether a watcher of this session holds the claim now, asked without
// taking it from the holder (a start that only wants to know).
Result<bool> watcher_running(const std::string& fallback_folder);

#ifdef _WIN32
// The security descriptor the claim's object with `rights` is made with, as
// the bytes of its self-relative form.
Result<std::string> claim_security_descriptor(std::uint32_t rights);
#endif

}  // namespace ostrel::platform
