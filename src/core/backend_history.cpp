/*
 * Carries each backend's record from one poll to the next. history_step walks the old records and
 * the new list side by side while their addresses agree, and leaves everything from the first
 * difference on to rematch. Either way a known backend goes through step_record, which updates its
 * state and then its hold. The pending count must equal the number of records whose hold is
 * complete, as the notices look at it before they look at any record.
 */
#include "core/backend_history.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace ostrel {

namespace {

// The health at first sight is taken as told, so a backend that is offline when first listed is
// not pending until its health changes.
BackendRecord first_seen(const BackendStatusDto& backend, const LocalTime& now) {
    const StateMark state = state_of(backend.healthy, backend.active_requests);
    return BackendRecord{backend.url, state, now, is_healthy(state), 0};
}

void note_change(BackendHistory& history, const std::string& url, bool back, const LocalTime& now) {
    auto& changes = history.changes;
    if (changes.size() == recent_changes_kept) changes.pop_back();
    changes.insert(changes.begin(), BackendChange{now, url, back});
}

// A change of health holds one more poll, or is over.
void hold_step(BackendHistory& history, BackendRecord& record) {
    // The hold stops at backend_hold_polls, so pending rises once per change and the small counter
    // cannot overflow. Told healthy, then offline for three polls: held goes 1, 2, 2 and pending
    // rises at the second. Back online, pending falls again and held is 0.
    if (is_healthy(record.state) == record.told_healthy) {
        if (record.held >= backend_hold_polls) --history.pending;
        record.held = 0;
    } else if (record.held < backend_hold_polls) {
        if (++record.held == backend_hold_polls) ++history.pending;
    }
}

// The record of a backend seen again.
void step_record(BackendHistory& history, BackendRecord& record, const BackendStatusDto& backend,
                 const LocalTime& now) {
    const StateMark state = state_of(backend.healthy, backend.active_requests);
    if (state != record.state) {
        const bool healthy = is_healthy(state);
        // Must compare before the state is overwritten. A step between busy and online restarts
        // `since` but is not listed as a change.
        if (healthy != is_healthy(record.state)) note_change(history, record.url, healthy, now);
        record.state = state;
        record.since = now;
    }
    // Also runs when the state is unchanged, as that is how a hold grows.
    hold_step(history, record);
}

// The entries from `from` on, when the list's order or length changed:
// matched by address, the k-th entry of an address to its k-th record.
void rematch(BackendHistory& history, const RouterStatusDto& status, std::size_t from, const LocalTime& now) {
    auto& old = history.backends;
    struct Equal {
        std::vector<std::size_t> records;  // old indices, in order
        std::size_t used = 0;
    };
    std::unordered_map<std::string_view, Equal> by_url;
    by_url.reserve(old.size() - std::min(from, old.size()));
    for (std::size_t i = from; i < old.size(); ++i) by_url[old[i].url].records.push_back(i);

    // All matches are found before any record moves, because the map's keys are views into the old
    // addresses. SIZE_MAX marks a backend without an old record. Old list a, b, a and new list a,
    // a, c give from = 1: the second a takes old record 2, c starts afresh and b is dropped.
    std::vector<std::size_t> match(status.backends.size(), SIZE_MAX);
    for (std::size_t j = from; j < status.backends.size(); ++j) {
        const auto found = by_url.find(status.backends[j].url);
        if (found == by_url.end() || found->second.used == found->second.records.size()) continue;
        match[j] = found->second.records[found->second.used++];
    }
    by_url.clear();  // its keys point into the old records, which move now

    std::vector<BackendRecord> next;
    next.reserve(status.backends.size());
    // These were stepped by history_step already; stepping them again would count this poll twice
    // in their holds.
    for (std::size_t j = 0; j < from; ++j) next.push_back(std::move(old[j]));
    for (std::size_t j = from; j < status.backends.size(); ++j) {
        if (match[j] == SIZE_MAX) {
            next.push_back(first_seen(status.backends[j], now));
        } else {
            next.push_back(std::move(old[match[j]]));
            step_record(history, next.back(), status.backends[j], now);
        }
    }
    old = std::move(next);
    // Those that left took their pending changes with them.
    history.pending = 0;
    for (const BackendRecord& record : old) history.pending += record.held >= backend_hold_polls ? 1 : 0;
}

}  // namespace

void history_step(BackendHistory& history, const RouterStatusDto& status, const LocalTime& now) {
    const auto& list = status.backends;
    std::size_t i = 0;
    // With lists of different length the walk is skipped and i stays 0, so every entry is matched
    // by address.
    if (history.backends.size() == list.size()) {
        for (; i < list.size() && history.backends[i].url == list[i].url; ++i) {
            step_record(history, history.backends[i], list[i], now);
        }
        if (i == list.size()) return;
    }
    rematch(history, status, i, now);
}

void history_step_again(BackendHistory& history) {
    for (BackendRecord& record : history.backends) hold_step(history, record);
}

}  // namespace ostrel
