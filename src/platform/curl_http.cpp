// The status client over libcurl. One easy handle lives as long as the client,
// so an open connection carries the next request; the transfer runs on the
// client's own worker thread while the caller's thread waits in wait_until.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/text.hpp"
#include "platform/detail/system_proxy.hpp"
#include "platform/http.hpp"

#ifndef _WIN32
#include <sys/socket.h>

#include <cerrno>
#endif

namespace ostrel::platform {

namespace {

constexpr std::chrono::milliseconds time_limit{3000};
constexpr std::size_t max_reserved_body = 64u << 20;

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// libcurl's process-wide set-up, done once before the first handle and
// undone when the program ends.
struct CurlGlobal {
    CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    CurlGlobal() = default;
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
    ~CurlGlobal() {
        if (code == CURLE_OK) curl_global_cleanup();
    }
};

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// What the callbacks learn while one request is under way.
struct Transfer {
    const std::atomic<bool>* abort = nullptr;
    long status = 0;               // of the head being read
    bool will_follow = false;      // that head is a redirect that curl follows
    bool final_head = false;       // the head of the final response is complete
    std::string location;          // the target of the last redirect followed
    std::optional<std::string> content_type;
    std::string body;
};

// curl hands over each head line separately, the status line first and an
// empty line last; redirect and 1xx heads come before the final one, and
// trailers after its body.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (t.final_head) return length;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        const auto space = line.find(' ');
        t.status = 0;
        if (space != std::string_view::npos) {
            for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
                if (line[i] < '0' || line[i] > '9') break;
                t.status = t.status * 10 + (line[i] - '0');
            }
        }
        t.will_follow = false;
        t.content_type.reset();
        t.body.clear();
        return length;
    }
    if (trim_ows(line).empty()) {
        // curl follows any 3xx that names a Location; 1xx heads are interim.
        if (t.status >= 200 && !t.will_follow) t.final_head = true;
        return length;
    }
    if (starts_with_ignoring_ascii_case(line, "content-type:")) {
        if (!t.content_type) t.content_type = std::string(trim_ows(line.substr(13)));
    } else if (starts_with_ignoring_ascii_case(line, "content-length:") && t.status >= 200 && !t.will_follow) {
        // One allocation for the whole body instead of a copy at each
        // doubling; a length beyond any status document reserves nothing.
        const std::string_view digits = trim_ows(line.substr(15));
        std::size_t length = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
        if (ec == std::errc{} && end == digits.data() + digits.size() && length <= max_reserved_body)
            t.body.reserve(length);
    } else if (starts_with_ignoring_ascii_case(line, "location:") && t.status >= 300 && t.status < 400 && !t.will_follow) {
        // Like curl: the first non-empty Location of a 3xx head.
        const std::string_view target = trim_ows(line.substr(9));
        if (!target.empty()) {
            t.location = std::string(target);
            t.will_follow = true;
        }
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    t.body.append(data, size * count);
    return size * count;
}

// Whether the connection that the last request left open is idle with
// nothing to read. curl reuses a connection that has unread bytes (the rest
// of a body longer than its Content-Length, say) and would read them as the
// next response; curl's sockets are non-blocking, so a peek tells at once.
bool kept_connection_is_clean(CURL* easy) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD)
        return true;  // none kept
    char byte = 0;
    if (recv(socket, &byte, 1, MSG_PEEK) >= 0) return false;  // bytes, or the end of the stream
#ifdef _WIN32
    return WSAGetLastError() == WSAEWOULDBLOCK;
#else
    return errno == EAGAIN || errno == EWOULDBLOCK;
#endif
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& t = *static_cast<const Transfer*>(user);
    return t.abort->load() ? 1 : 0;
}

class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient(EasyHandle easy, HeaderList headers) : easy_(std::move(easy)), headers_(std::move(headers)) {}

    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    ~CurlHttpClient() override {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        abort_ = true;
        changed_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    // Separate from construction so that a thread that cannot be started is
    // an error value, not an exception.
    Result<> start() {
        try {
            worker_ = std::thread([this] { run_worker(); });
            return {};
        } catch (const std::system_error& e) {
            return Error{e.what()};
        }
    }

    HttpResult get(const std::string& url) override {
        // No request is under way, so nothing can set the signal meanwhile.
        done_.reset();
        {
            const std::lock_guard lock(mutex_);
            abort_ = false;
            job_url_ = url;
            result_.reset();
            signal_set_ = false;
        }
        changed_.notify_all();

        const WaitEnd end = wait_until(&done_, std::chrono::steady_clock::time_point::max());
        if (end != WaitEnd::signalled) abort_ = true;

        // Signalled: the worker is past setting the signal. Otherwise wait
        // until it is, so that it cannot set the next request's.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return end == WaitEnd::signalled ? result_.has_value() : signal_set_; });
        HttpResult result = std::move(*result_);
        result_.reset();
        if (end != WaitEnd::signalled) {
            result = HttpResult{};
            result.failure = end == WaitEnd::taken_over ? HttpFailure::taken_over
                             : end == WaitEnd::ended    ? HttpFailure::ended
                             : end == WaitEnd::reload   ? HttpFailure::reload
                                                        : HttpFailure::quit;
        }
        return result;
    }

private:
    void run_worker() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || job_url_.has_value(); });
            if (stopping_) return;
            const std::string url = std::move(*job_url_);
            job_url_.reset();
            lock.unlock();
            HttpResult result = perform(url);
            lock.lock();
            result_ = std::move(result);
            // Set with the lock released, so that the caller, woken by it,
            // does not wait for the lock in turn.
            lock.unlock();
            done_.set();
            lock.lock();
            signal_set_ = true;
            changed_.notify_all();
        }
    }

    HttpResult perform(const std::string& url) {
        CURL* easy = easy_.get();
        Transfer t;
        t.abort = &abort_;
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);

        // The limit covers the whole request, the proxy lookup included.
        const auto start = std::chrono::steady_clock::now();
        const std::optional<ProxySetting> proxy = system_proxy_.for_url(url, time_limit, abort_);
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // Null restores curl's default, the proxy environment variables.
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy ? proxy->proxy.c_str() : nullptr);
        curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy && !proxy->no_proxy.empty() ? proxy->no_proxy.c_str() : nullptr);
        // 0 would mean no limit at all.
        const long left = std::max<long>(1, static_cast<long>((time_limit - spent).count()));
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, left);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        // With one connection kept at most, the fresh one replaces it.
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, kept_connection_is_clean(easy) ? 0L : 1L);

        const CURLcode code = curl_easy_perform(easy);

        HttpResult result;
        result.url = url;
        long redirects = 0;
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
        char* effective = nullptr;
        if (redirects > 0 && curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
            effective != nullptr)
            result.url = effective;
        if (code == CURLE_OK && !t.final_head) {
            // curl takes a connection closed before the blank line after the
            // head for the end of a response; without that line it is none.
            result.failure = HttpFailure::sending;
        } else if (code == CURLE_OK) {
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
            result.content_type = std::move(t.content_type);
            result.body = std::move(t.body);
        } else if (code == CURLE_ABORTED_BY_CALLBACK) {
            result.failure = HttpFailure::quit;
        } else if (code == CURLE_TOO_MANY_REDIRECTS) {
            result.failure = HttpFailure::redirects;
        } else if (code == CURLE_UNSUPPORTED_PROTOCOL && t.will_follow) {
            // The request URL itself is always http or https, so only a
            // redirect target can be refused for its scheme.
            result.failure = HttpFailure::redirect_refused;
            result.url = std::move(t.location);
        } else {
            result.failure = t.final_head ? HttpFailure::body : HttpFailure::sending;
        }
        return result;
    }

    EasyHandle easy_;
    HeaderList headers_;       // referenced by the handle
    SystemProxy system_proxy_;  // used by the worker only

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::string> job_url_;  // a request for the worker
    std::optional<HttpResult> result_;    // its outcome, for the caller
    Signal done_;                         // set with the outcome, kept from poll to poll
    bool signal_set_ = false;             // the worker set `done_` for the last request
    bool stopping_ = false;
    std::atomic<bool> abort_{false};      // read by the progress callback

    std::thread worker_;  // last: it starts once everything else exists
};

std::string curl_error(std::string_view what, CURLcode code) {
    std::string text(what);
    text.append(": ").append(curl_easy_strerror(code));
    return text;
}

}  // namespace

Result<std::unique_ptr<HttpClient>> create_http_client() {
    static const CurlGlobal global;
    if (global.code != CURLE_OK) {
        return Error{curl_error("initialising libcurl", global.code)};
    }
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    if (version == nullptr || (version->features & CURL_VERSION_SSL) == 0) {
        return Error{"libcurl has no TLS support"};
    }
    EasyHandle easy(curl_easy_init());
    if (!easy) {
        return Error{"creating a libcurl handle failed"};
    }
    // Replaces curl's own Accept with the same value; curl sends no
    // User-Agent and, without CURLOPT_ACCEPT_ENCODING, no Accept-Encoding.
    HeaderList headers(curl_slist_append(nullptr, "Accept: */*"));
    if (!headers) {
        return Error{"out of memory"};
    }

    CURL* h = easy.get();
    // The first option that fails is the one reported.
    std::optional<Error> failed;
    const auto set = [&](CURLoption option, auto value) {
        const CURLcode code = curl_easy_setopt(h, option, value);
        if (code != CURLE_OK && !failed) failed = Error{curl_error("configuring libcurl", code)};
    };
    set(CURLOPT_NOSIGNAL, 1L);  // worker thread: no SIGALRM for name lookups
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_MAXCONNECTS, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    // Schannel: an unreachable revocation server does not fail the request.
    set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
    // A tunnel's "200 Connection established" head is no response of ours.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_NOPROGRESS, 0L);
    if (failed) return *failed;

    auto client = std::make_unique<CurlHttpClient>(std::move(easy), std::move(headers));
    if (auto started = client->start(); !started.ok()) return started.error();
    return std::unique_ptr<HttpClient>(std::move(client));
}

}  // namespace ostrel::platform
