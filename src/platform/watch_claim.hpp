// One watcher per user session. The process that watches holds the
// session's claim and publishes whether it runs in the background (no
// console or terminal that could end it). Other starts find it, and knock to
// ask it to read its configuration again or to end:
//   - reload: its next wait ends with WaitEnd::reload (once per knock);
//   - end: every later wait ends with WaitEnd::ended (--uninstall);
//   - a claim that takes a console watcher's place knocks "take-over": every
//     later wait ends with WaitEnd::taken_over. A background watcher never
//     obeys that knock, so two starts at once can never end a background
//     watcher between them.
//   Windows: in the session's own Local\ namespace, a mutex held by the
//   watcher, an event per knock, and an object that exists only while a
//   background watcher lives.
//   Linux: a lock file in $XDG_RUNTIME_DIR (else in `fallback_folder`), held
//   with flock; its first line says "console" or "background", and a knock
//   appends a line ("reload", "end", "take-over"), which the holder's wait
//   sees through inotify.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/one_watcher.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

class WatchClaim {
public:
    virtual ~WatchClaim() = default;  // lets go: a waiting newer start gets the claim
};

// Which watcher runs in this session, if any.
RunningWatcher find_watcher(const std::string& fallback_folder);

enum class WatcherRequest { reload, end };

// Knocks at the running watcher. For `end`, waits up to `end_wait` until it
// has let go of the claim (its icon has left). Fails when no watcher runs,
// or when it did not end in time.
Result<> ask_watcher(const std::string& fallback_folder, WatcherRequest request,
                     std::chrono::milliseconds end_wait = std::chrono::milliseconds(0));

// Takes the claim, publishing `background`. When a watcher holds it and
// `take_from_console` is set, a console holder is asked to end and waited
// for, up to `holder_wait`. Gives nullptr when a watcher that this start must
// not end holds the claim (any watcher, or a background one): the caller
// decides again with find_watcher.
Result<std::unique_ptr<WatchClaim>> claim_watch(const std::string& fallback_folder, bool background,
                                                bool take_from_console, std::chrono::milliseconds holder_wait);

// Whether the process, were it to watch, would run in the background: it has
// no console (Windows; a logon start has left its own) or no controlling
// terminal (Linux: a systemd service, a start in a session of its own).
bool runs_without_terminal();

#ifdef _WIN32
// The security descriptor the claim's object with `rights` is made with, as
// the bytes of its self-relative form.
Result<std::string> claim_security_descriptor(std::uint32_t rights);
#endif

}  // namespace ostrel::platform
