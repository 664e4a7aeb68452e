// The HTTP client behind every status request: libcurl on both platforms.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/failure_cause.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

// The phase in which a request failed, which decides the text shown for it.
enum class HttpFailure {
    none,              // a complete response: status, headers and body
    sending,           // before a complete response head (lookup, connect, TLS, time limit)
    redirects,         // more than 10 redirects in a row; `url` is the last one requested
    redirect_refused,  // a redirect to a scheme other than http/https; `url` is its target
    body,              // the head arrived but the body did not arrive whole
    quit,              // the user asked the program to end while the request was under way
    taken_over,        // a newer start took the watch over while the request was under way
    ended,             // another start asked the watcher to end meanwhile
    reload,            // another start asked it to read the configuration again meanwhile
};

struct HttpResult {
    HttpFailure failure = HttpFailure::none;
    long status = 0;                          // of the last response
    std::optional<std::string> content_type;  // raw Content-Type header value, if any
    std::string body;                         // raw body bytes
    std::string url;                          // the last URL of a redirect chain, or a refused target
    FailureCause cause;                       // why, for a failure before a complete response
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // GET `url` (an absolute, serialised http or https URL) with a 3-second
    // limit for the whole request, redirects included. Blocks the caller while
    // the user interface is served (see wait_until); a quit request meanwhile
    // ends the transfer and gives HttpFailure::quit.
    virtual HttpResult get(const std::string& url) = 0;
    // The same with the body read into `body_buffer`'s storage: the caller
    // hands back the last body's buffer, so a steady poll allocates none.
    virtual HttpResult get(const std::string& url, std::string body_buffer) {
        (void)body_buffer;
        return get(url);
    }

    // The same without waiting for it, so that several clients' requests run
    // at once: the transfer goes on inside the main thread's waits
    // (wait_until), one of which ends with WaitEnd::signalled once it has
    // ended; `finished` then gives its result, once. Starting again ends the
    // one under way. A quit or hand-over during a wait does not end the
    // transfer: the caller cancels it or starts anew.
    virtual void start(const std::string& url, std::string body_buffer) { started_ = get(url, std::move(body_buffer)); }
    // The ended transfer's result; nullopt while it runs or when none was started.
    virtual std::optional<HttpResult> finished() { return std::exchange(started_, std::nullopt); }
    // Ends the transfer under way, if any, and its connection.
    virtual void cancel() { started_.reset(); }

private:
    std::optional<HttpResult> started_;  // for a client that only knows get
};

// Fails when the system's network or TLS set-up is unusable.
Result<std::unique_ptr<HttpClient>> create_http_client();

}  // namespace ostrel::platform
