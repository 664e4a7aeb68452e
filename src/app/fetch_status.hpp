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

}  // namespace ostrel
