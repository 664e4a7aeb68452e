// Ending the process from deep inside the program: the request unwinds the
// stack to main, so every owner (tray icon, HTTP client, child process)
// releases what it holds before the process ends with the code.
#pragma once

#include <string_view>

namespace ostrel {

struct ExitRequest {
    int code;
};

// A newer start of the program took the watch over: unwinds to the watch
// loop, which removes the icon, says so and ends with exit code 0.
struct TakenOver {};

// An unrecoverable failure: "<text>: <description>" on standard error, exit 101.
[[noreturn]] void fail_unrecoverable(std::string_view text, std::string_view description);

// A refusal or abort the program chooses: `message` on standard error as it
// stands (it carries its own line ends), exit 1.
[[noreturn]] void refuse(std::string_view message);

}  // namespace ostrel
