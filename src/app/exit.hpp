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

// Hand whole lines to the console writer and return at once (the writer's
// thread writes them). A stream that could not be written is unrecoverable:
// "Failed to write to standard output: ..." and exit 101 for standard output,
// exit 101 alone for standard error; found at the next print or check.
void print_out(std::string_view text);
void print_err(std::string_view text);
void check_console();

// Waits until everything printed so far is out (a prompt is on screen before
// input is read), then checks as check_console does.
void show_printed();

// The process's exit code once what was printed has gone out (a few seconds
// at most): a write that failed on the way makes it the failure's code, as
// check_console would, so a lost line never ends as a success.
int exit_code_after_output(int code);

}  // namespace ostrel
