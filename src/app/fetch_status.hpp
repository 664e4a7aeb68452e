#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/status_document.hpp"
#include "platform/http.hpp"

namespace ostrel {

// A poll's outcome: the document, or the finished error text shown to the user.
using PollOutcome = std::variant<RouterStatusDto, std::string>;

// One status request to `base_url` + "/router/status". Prints nothing and
// never retries. When the user asks to quit meanwhile, unwinds with ExitRequest{0}.
PollOutcome fetch_status(platform::HttpClient& client, std::string_view base_url);

// The same for a watch that polls again and again: the last outcome's
// document (its list and strings) is read into, and `body_buffer` keeps the
// body's buffer from one poll to the next.
PollOutcome fetch_status(platform::HttpClient& client, std::string_view base_url, PollOutcome last,
                         std::string& body_buffer);

}  // namespace ostrel
