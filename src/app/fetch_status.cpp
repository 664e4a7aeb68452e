#include "app/fetch_status.hpp"

#include <string>

#include "app/exit.hpp"
#include "core/charset.hpp"
#include "core/legacy_decoders.hpp"
#include "core/status_messages.hpp"
#include "core/url.hpp"

namespace ostrel {

namespace {

// What a poll keeps for the next at most: like the allocator, which gives a
// block this big back as soon as it is freed, a huge body or list is not
// held on to for the polls after it.
constexpr std::size_t max_kept_bytes = std::size_t{4} << 20;

constexpr FailureCause bad_address{FailureKind::bad_address};

// A URL that the client reports (a redirect's), in the same serialisation
// as the request URL.
std::string serialized(const std::string& url) {
    RequestUrl parsed = parse_request_url(url);
    return parsed.kind == RequestUrl::Kind::unparsable ? url : std::move(parsed.serialized);
}

}  // namespace

PollOutcome fetch_status(platform::HttpClient& client, std::string_view base_url) {
    PollReuse reuse;
    return fetch_status(client, base_url, PollOutcome{}, reuse);
}

namespace {

// The request URL of the base in `reuse.request`, or the outcome at once for a
// base that makes no request.
// The address asked for: the base, plain concatenation (a trailing "/" of the base stays).
std::string status_url(std::string_view base_url) { return std::string(base_url) + "/router/status"; }

std::optional<PollFailure> prepare_request(std::string_view base_url, PollReuse& reuse) {
    reuse.unchanged = false;
    // The same base parses the same every time.
    if (reuse.base_url != base_url || reuse.request.serialized.empty()) {
        reuse.request = parse_request_url(status_url(base_url));
        reuse.base_url = base_url;
    }
    const RequestUrl& parsed = reuse.request;
    switch (parsed.kind) {
    case RequestUrl::Kind::unparsable: return PollFailure{builder_error_text(), bad_address};
    case RequestUrl::Kind::not_http: return PollFailure{builder_error_text(parsed.serialized), bad_address};
    case RequestUrl::Kind::ok: break;
    }
    return std::nullopt;
}

}  // namespace

PollOutcome fetch_status(platform::HttpClient& client, std::string_view base_url, PollOutcome last, PollReuse& reuse) {
    if (auto failure = prepare_request(base_url, reuse)) return std::move(*failure);
    return finish_fetch(client.get(reuse.request.serialized, std::move(reuse.body_buffer)), std::move(last), reuse);
}

std::optional<PollOutcome> start_fetch(platform::HttpClient& client, std::string_view base_url, PollReuse& reuse) {
    if (auto failure = prepare_request(base_url, reuse)) return PollOutcome{std::move(*failure)};
    client.start(reuse.request.serialized, std::move(reuse.body_buffer));
    return std::nullopt;
}

PollOutcome finish_fetch(platform::HttpResult response, PollOutcome last, PollReuse& reuse) {
    reuse.unchanged = false;
    const RequestUrl& parsed = reuse.request;
    const std::string& last_url = response.url.empty() ? parsed.serialized : response.url;
    switch (response.failure) {
    case platform::HttpFailure::none: break;
    case platform::HttpFailure::quit: throw ExitRequest{0};
    case platform::HttpFailure::taken_over: throw EndAsked{true};
    case platform::HttpFailure::ended: throw EndAsked{false};
    case platform::HttpFailure::reload: throw ReloadAsked{};
    case platform::HttpFailure::sending: return PollFailure{sending_error_text(serialized(last_url)), response.cause};
    case platform::HttpFailure::redirects:
        return PollFailure{redirect_error_text(serialized(last_url)), response.cause};
    case platform::HttpFailure::redirect_refused: {
        const RequestUrl target = parse_request_url(last_url);
        if (target.kind == RequestUrl::Kind::unparsable) return PollFailure{builder_error_text(), response.cause};
        return PollFailure{builder_error_text(target.serialized), response.cause};
    }
    case platform::HttpFailure::body: return PollFailure{body_error_text(), response.cause};
    }

    // The body is decoded whatever the status: its excerpt goes into the text.
    std::string text = decode_owned_body(response.content_type, std::move(response.body), &decode_multi_byte);
    PollOutcome outcome;
    if (response.status >= 200 && response.status <= 299) {
        const bool had_document = std::holds_alternative<RouterStatusDto>(last);
        if (!had_document) last = RouterStatusDto{};
        auto& document = std::get<RouterStatusDto>(last);
        bool unchanged = false;
        if (auto fault = read_status_document(text, document, &unchanged)) {
            outcome = PollFailure{unexpected_response_text(status_url(reuse.base_url), *fault, excerpt(text)),
                                  unexpected_answer_cause(text, response.content_type, *fault)};
        } else {
            auto& backends = document.backends;
            if (backends.capacity() > 2 * backends.size() &&
                backends.capacity() * sizeof(BackendStatusDto) > max_kept_bytes)
                backends.shrink_to_fit();
            reuse.unchanged = had_document && unchanged;
            outcome = std::move(last);
        }
    } else {
        outcome = PollFailure{http_status_text(response.status, status_url(reuse.base_url), excerpt(text)),
                              http_status_cause(response.status)};
    }
    // A UTF-8 body became the text where it lay: its buffer serves the next body.
    if (text.capacity() <= max_kept_bytes) {
        reuse.body_buffer = std::move(text);
    } else {
        reuse.body_buffer = std::string();
    }
    return outcome;
}

}  // namespace ostrel
