// What the watch remembers of each backend from poll to poll, in memory only:
// since when it is in its present state, the last few times one went offline
// or came back, and how long a change of its health has held (for the
// backend notices). Entries are matched by address, and where the router
// lists an address more than once, by their order among the equal ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/log_file.hpp"
#include "core/state_marks.hpp"
#include "core/status_document.hpp"

namespace ostrel {

// How many of the latest changes are kept, newest first.
inline constexpr std::size_t recent_changes_kept = 5;
// How many polls in a row a backend's change of health must hold before a
// notice tells it (as for the router's own).
inline constexpr std::uint8_t backend_hold_polls = 2;

// Busy and online are both healthy.
inline bool is_healthy(StateMark state) { return state != StateMark::offline; }

struct BackendRecord {
    std::string url;  // as the router lists it
    StateMark state = StateMark::offline;
    LocalTime since{};          // the poll that first showed `state`
    bool told_healthy = false;  // the health last told (or taken as known)
    std::uint8_t held = 0;      // polls in a row whose health differs from told_healthy
    bool operator==(const BackendRecord&) const = default;
};

// A backend that went offline or came back.
struct BackendChange {
    LocalTime at{};
    std::string url;
    bool back = false;
    bool operator==(const BackendChange&) const = default;
};

struct BackendHistory {
    std::vector<BackendRecord> backends;  // in the order of the last document
    std::vector<BackendChange> changes;   // newest first, at most recent_changes_kept
    std::size_t pending = 0;              // backends whose change has held backend_hold_polls
    bool operator==(const BackendHistory&) const = default;
};

// After a poll that gave `status` at `now`: each backend's record matched to
// the new list, a backend first seen dated from now, one that left forgotten.
// A list with the same addresses in the same order as the last (the usual
// poll) is matched entry by entry, without a look-up. A failed poll is not
// stepped: the history stays as it was.
void history_step(BackendHistory& history, const RouterStatusDto& status, const LocalTime& now);
// The same for a poll that read the very document the history was last
// stepped with: no state changes, only the holds of the changes count on.
void history_step_again(BackendHistory& history);

// Whether the history's records are those of `status` (stepped with it).
inline bool history_fits(const BackendHistory* history, const RouterStatusDto& status) {
    return history != nullptr && history->backends.size() == status.backends.size();
}

}  // namespace ostrel
