// The program's printing: whole texts handed to the console writer, which
// writes them on its own thread and returns at once. A stream that could not
// be written is unrecoverable, found at the next print or check:
// "Failed to write to standard output: ..." and exit 101 for standard output,
// exit 101 alone for standard error (nobody is left to tell).
#pragma once

#include <string_view>

namespace ostrel {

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
