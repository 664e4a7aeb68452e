// Ending the process from deep inside the program: the request unwinds the
// stack to main, so every owner (tray icon, HTTP client, child process)
// releases what it holds before the process ends with the code.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

struct ExitRequest {
    int code;
    std::string said = {};  // what a refusal or failure wrote to standard error
};

// Another start asked the watcher to end, to take its place or not
// (--uninstall): unwinds to the watch loop, which removes the icon, says so
// and ends with exit code 0.
struct EndAsked {
    bool taken_over = true;
};

// Another start asked the watcher to read its configuration again: unwinds
// to the watch loop, which drops the poll under way and goes on with the file's
// address.
struct ReloadAsked {};

// An unrecoverable failure: "<text>: <description>" on standard error, exit 101.
[[noreturn]] void fail_unrecoverable(std::string_view text, std::string_view description);

// A refusal or abort the program chooses: `message` on standard error as it
// stands (it carries its own line ends), exit 1.
[[noreturn]] void refuse(std::string_view message);

}  // namespace ostrel
