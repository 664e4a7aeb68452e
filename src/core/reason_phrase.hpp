// The standard reason phrase of an HTTP status code, shown instead of the one
// the server sent.
#pragma once

#include <string_view>

namespace ostrel {

// The phrase for a final status code (300 "Multiple Choices", 404 "Not Found"),
// or "<unknown status code>" for a code without one.
std::string_view reason_phrase(long status);

}  // namespace ostrel
