#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/failure_cause.hpp"
#include "core/status_document.hpp"
#include "core/url.hpp"
#include "platform/http.hpp"

namespace ostrel {

// One status request to `base_url` + "/router/status". Prints nothing and
// never retries. When the user asks to quit meanwhile, unwinds with ExitRequest{0}.
PollOutcome fetch_status(platform::HttpClient& client, std::string_view base_url);

// What a watch keeps from one poll to the next, so that a steady poll makes
// nothing anew: the request URL of its base, and the body's buffer.
struct PollReuse {
    std::string base_url;  // the base that `request` was made from
    RequestUrl request;
    std::string body_buffer;
    // Whether the poll just made read the same document as the one before,
    // field for field (false where that is not known): its outcome is then
    // the last one again.
    bool unchanged = false;
};

// The same for a watch that polls again and again: the last outcome's
// document (its list and strings) is read into, and `reuse` serves each poll.
PollOutcome fetch_status(platform::HttpClient& client, std::string_view base_url, PollOutcome last, PollReuse& reuse);

// The same in two halves, so that several routers' polls run at once: the
// request starts on the client (see HttpClient::start), or the outcome comes
// at once for an address that makes no request; then the client's result
// becomes the outcome, as fetch_status gives it (for the base that `reuse`
// keeps from start_fetch).
std::optional<PollOutcome> start_fetch(platform::HttpClient& client, std::string_view base_url, PollReuse& reuse);
PollOutcome finish_fetch(platform::HttpResult response, PollOutcome last, PollReuse& reuse);

}  // namespace ostrel
