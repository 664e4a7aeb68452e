/*
 * Measures each key selection against the one before it, whose time the caller's state carries
 * between calls.
 */
#include "core/key_select.hpp"

namespace ostrel {

bool key_select_acts(KeySelectState& state, std::chrono::steady_clock::time_point now,
                     std::chrono::milliseconds window) {
    const bool repeat = state.last && now >= *state.last && now - *state.last <= window;
    // Stored for repeats too: with a 500 ms window, selections at 0, 400 and 800 ms act once.
    state.last = now;
    return !repeat;
}

}  // namespace ostrel
