// Enter on the focused notification-area icon. With NOTIFYICON_VERSION_4 the
// shell reports a keyboard selection (Space or Enter on the focused icon) as
// NIN_KEYSELECT (Shell_NotifyIcon on learn.microsoft.com), and Windows 10 and
// 11 send it twice for one press of Enter. The icon's action (opening the log)
// must run once per press, so a selection that follows the one before within
// the system's double-click time is taken as the same press.
#pragma once

#include <chrono>
#include <optional>

namespace ostrel {

struct KeySelectState {
    std::optional<std::chrono::steady_clock::time_point> last;  // the latest selection, acted on or not
};

// Whether the key selection at `now` acts. A run of selections each within
// `window` of the one before is one press: a held-down Enter opens once.
bool key_select_acts(KeySelectState& state, std::chrono::steady_clock::time_point now,
                     std::chrono::milliseconds window);

}  // namespace ostrel
