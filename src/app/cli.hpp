// The command line: four switches, help and version.
#pragma once

#include <span>
#include <string>

namespace ostrel {

struct Args {
    bool daemon = false;
    bool configure = false;
    bool start_service = false;
    bool uninstall = false;
};

// Parses the arguments after the program name. Help and version print to
// standard output and unwind with exit code 0; a malformed command line
// prints the error and a usage hint to standard error and unwinds with 2.
Args parse_args(std::span<const std::string> args);

}  // namespace ostrel
