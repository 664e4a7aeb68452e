// The status client over libcurl. One easy and one multi handle live as long
// as the client, so an open connection carries the next request; the
// transfer runs on the caller's thread, inside its wait (wait_until), so the
// tray is served meanwhile and no thread hands the request on.
#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/request_limits.hpp"
#include "core/text.hpp"
#include "platform/detail/curl_failure_cause.hpp"
#include "platform/detail/socket_watch.hpp"
#include "platform/detail/system_proxy.hpp"
#include "platform/http.hpp"
#include "platform/wait_sources.hpp"

#ifndef _WIN32
#include <sys/socket.h>

#include "platform/detail/openssl_load.hpp"

#include <cerrno>
#endif

namespace ostrel::platform {

namespace {

constexpr std::size_t max_reserved_body = 64u << 20;
constexpr long body_read_size = 256L << 10;

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// libcurl's process-wide set-up, done once before the first handle and
// undone when the program ends. On Linux OpenSSL's part of it waits for the
// first request that may need TLS (platform/detail/openssl_load.hpp).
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

#ifndef _WIN32
bool is_https(std::string_view url) { return starts_with_ignoring_ascii_case(trim_ows(url), "https:"); }

// Whether a request may open a TLS connection: to an https address, or to a
// proxy reached over https, named by the system or else by the environment
// variables that curl reads for an http address. A redirect to an https
// address is seen as its head arrives (on_header).
bool may_use_tls(std::string_view url, const std::optional<ProxySetting>& proxy) {
    if (is_https(url)) return true;
    if (proxy) return is_https(proxy->proxy);
    for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && is_https(value)) return true;
    }
    return false;
}
#endif

// What the callbacks learn while one request is under way.
struct Transfer {
    long status = 0;           // of the head being read
    bool will_follow = false;  // that head is a redirect that curl follows
    bool final_head = false;   // the head of the final response is complete
    std::string location;      // the target of the last redirect followed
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
    } else if (starts_with_ignoring_ascii_case(line, "location:") && t.status >= 300 && t.status < 400 &&
               !t.will_follow) {
        // Like curl: the first non-empty Location of a 3xx head.
        const std::string_view target = trim_ows(line.substr(9));
#ifndef _WIN32
        // Without OpenSSL the request fails here, as a failed TLS connection
        // to the target would.
        if (is_https(target) && !load_openssl().ok()) return 0;
#endif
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
bool kept_connection_is_clean(curl_socket_t socket) {
    if (socket == CURL_SOCKET_BAD) return true;  // none kept
    char byte = 0;
    if (recv(socket, &byte, 1, MSG_PEEK) >= 0) return false;  // bytes, or the end of the stream
#ifdef _WIN32
    return WSAGetLastError() == WSAEWOULDBLOCK;
#else
    return errno == EAGAIN || errno == EWOULDBLOCK;
#endif
}

struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;

// The transfer is driven from the main thread's wait: curl names the sockets
// it waits for and when it wants to be called without any, the wait watches
// those beside the tray, and each wake-up hands curl what became ready.
class CurlHttpClient final : public HttpClient, private WaitSource {
public:
    CurlHttpClient(MultiHandle multi, EasyHandle easy, HeaderList headers, std::unique_ptr<SocketWatch> sockets)
            : sockets_(std::move(sockets)),
              multi_(std::move(multi)),
              easy_(std::move(easy)),
              headers_(std::move(headers)) {
        curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, &on_socket);
        curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, &on_timer);
        curl_multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, this);
        curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, 1L);
        curl_easy_setopt(easy_.get(), CURLOPT_ERRORBUFFER, error_text_);
    }

    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    ~CurlHttpClient() override { cancel(); }

    HttpResult get(const std::string& url) override { return get(url, std::string()); }

    HttpResult get(const std::string& url, std::string body_buffer) override {
        start(url, std::move(body_buffer));
        for (;;) {
            if (std::optional<HttpResult> result = finished()) return std::move(*result);
            const WaitEnd end = wait_until(nullptr, std::chrono::steady_clock::time_point::max());
            if (end != WaitEnd::signalled) {
                cancel();
                return interrupted(end);
            }
        }
    }

    void start(const std::string& url, std::string body_buffer) override {
        cancel();
        CURL* easy = easy_.get();
        transfer_ = Transfer{};
        transfer_.body = std::move(body_buffer);
        transfer_.body.clear();
        url_ = url;
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer_);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer_);

        // The limit covers the whole request, the proxy lookup included.
        const auto start = std::chrono::steady_clock::now();
        WaitEnd ended = WaitEnd::signalled;
        const auto serve_until = [&ended](std::chrono::steady_clock::time_point until) {
            const WaitEnd end = wait_until(nullptr, until);
            if (end == WaitEnd::deadline || end == WaitEnd::signalled) return true;
            ended = end;
            return false;
        };
        const std::optional<ProxySetting> proxy = system_proxy_.for_url(url, request_time_limit, serve_until);
        if (ended != WaitEnd::signalled) {
            result_ = interrupted(ended);
            return;
        }
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // Null restores curl's default, the proxy environment variables.
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy ? proxy->proxy.c_str() : nullptr);
        curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy && !proxy->no_proxy.empty() ? proxy->no_proxy.c_str() : nullptr);
#ifndef _WIN32
        // Without OpenSSL a request over TLS fails before it starts, as a
        // failed TLS connection would.
        if (may_use_tls(url, proxy) && !load_openssl().ok()) {
            result_ = sending_failed(url, FailureKind::tls_handshake);
            return;
        }
#endif
        // 0 would mean no limit at all.
        const long left = std::max<long>(1, static_cast<long>((request_time_limit - spent).count()));
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, left);
        curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
        // With one connection kept at most, the fresh one replaces it.
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, kept_connection_is_clean(kept_socket_) ? 0L : 1L);
        kept_socket_ = CURL_SOCKET_BAD;

        done_ = false;
        code_ = CURLE_OK;
        error_text_[0] = '\0';
        if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
            result_ = sending_failed(url, FailureKind::unknown);
            return;
        }
        added_ = true;
        // curl asks at once to be called (its timer at 0): the request goes
        // out before the first wait.
        run_timer_if_due();
        if (!done_) registration_.emplace(static_cast<WaitSource&>(*this));
    }

    std::optional<HttpResult> finished() override {
        if (result_) return std::exchange(result_, std::nullopt);
        if (!added_ || !done_) return std::nullopt;
        // Asked before the handle leaves: only then does curl still know
        // the connection that it keeps.
        curl_easy_getinfo(easy_.get(), CURLINFO_ACTIVESOCKET, &kept_socket_);
        leave();
        return result_of(url_, transfer_);
    }

    void cancel() override {
        result_.reset();
        // Ends a transfer under way, and its connection with it.
        if (added_) leave();
    }

private:
    // The handle leaves the multi handle and the wait lets go of the client.
    void leave() {
        registration_.reset();
        curl_multi_remove_handle(multi_.get(), easy_.get());
        added_ = false;
        timer_.reset();
    }

    static HttpResult sending_failed(const std::string& url, FailureKind kind) {
        HttpResult failed;
        failed.failure = HttpFailure::sending;
        failed.url = url;
        failed.cause.kind = kind;
        return failed;
    }

    // Asked only once a transfer has failed: a good poll pays nothing for it.
    FailureCause cause_of(CURLcode code, const Transfer& t, const std::string& url) {
        CURL* easy = easy_.get();
        TransferFacts facts;
        facts.code = code;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &facts.os_errno);
        curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &facts.verify_result);
        curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &facts.connect_code);
        curl_off_t connect_time = 0;
        curl_off_t tls_time = 0;
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect_time);
        curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &tls_time);
        facts.connected = connect_time > 0;
        facts.tls_done = tls_time > 0;
        facts.error_text = error_text_;
        facts.https = starts_with_ignoring_ascii_case(url, "https:");
        facts.head_complete = t.final_head;
#ifdef _WIN32
        facts.store = TrustStore::windows;
        facts.errors = windows_socket_errors;
#endif
        return failure_cause(facts);
    }

    static HttpResult interrupted(WaitEnd end) {
        HttpResult result;
        result.failure = end == WaitEnd::taken_over ? HttpFailure::taken_over
                         : end == WaitEnd::ended    ? HttpFailure::ended
                         : end == WaitEnd::reload   ? HttpFailure::reload
                                                    : HttpFailure::quit;
        return result;
    }

    HttpResult result_of(const std::string& url, Transfer& t) {
        CURL* easy = easy_.get();
        const CURLcode code = code_;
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
            result.cause = cause_of(code, t, result.url);
        } else if (code == CURLE_OK) {
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
            result.content_type = std::move(t.content_type);
            result.body = std::move(t.body);
        } else if (code == CURLE_TOO_MANY_REDIRECTS) {
            result.failure = HttpFailure::redirects;
            result.cause.kind = FailureKind::too_many_redirects;
        } else if (code == CURLE_UNSUPPORTED_PROTOCOL && t.will_follow) {
            // The request URL itself is always http or https, so only a
            // redirect target can be refused for its scheme.
            result.failure = HttpFailure::redirect_refused;
            result.url = std::move(t.location);
            result.cause.kind = FailureKind::redirect_scheme;
        } else {
            result.failure = t.final_head ? HttpFailure::body : HttpFailure::sending;
            result.cause = cause_of(code, t, result.url);
        }
        return result;
    }

    // ---- curl's side: which sockets, and when to call it without one

    static int on_socket(CURL*, curl_socket_t socket, int what, void* user, void*) {
        auto& self = *static_cast<CurlHttpClient*>(user);
        const auto s = static_cast<SocketWatch::Socket>(socket);
        if (what == CURL_POLL_REMOVE) {
            self.sockets_->forget(s);
            return 0;
        }
        const bool in = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
        const bool out = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
        return self.sockets_->watch(s, in, out).ok() ? 0 : -1;
    }

    static int on_timer(CURLM*, long timeout_ms, void* user) {
        auto& self = *static_cast<CurlHttpClient*>(user);
        if (timeout_ms < 0) {
            self.timer_.reset();
        } else {
            self.timer_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        }
        return 0;
    }

    // Whether the transfer has ended, with its code.
    void collect() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get()) {
                done_ = true;
                code_ = message->data.result;
            }
        }
    }

    void run_timer_if_due() {
        // Running the timer may set it again, to now: curl has more to do.
        while (!done_ && timer_ && *timer_ <= std::chrono::steady_clock::now()) {
            timer_.reset();
            int running = 0;
            curl_multi_socket_action(multi_.get(), CURL_SOCKET_TIMEOUT, 0, &running);
            collect();
        }
    }

    // ---- the wait's side

    Interest interest() override {
        Interest interest;
        if (done_) return interest;  // nothing more until the result is taken
        if (timer_) interest.wake = *timer_;
        sockets_->fill(interest);
        return interest;
    }

    std::optional<WaitEnd> dispatch(const Woken& woken) override {
        if (done_) return std::nullopt;  // told already
        for (const SocketWatch::Ready& ready : sockets_->ready(woken)) {
            if (done_) break;
            const int mask = (ready.in ? CURL_CSELECT_IN : 0) | (ready.out ? CURL_CSELECT_OUT : 0);
            int running = 0;
            curl_multi_socket_action(multi_.get(), static_cast<curl_socket_t>(ready.socket), mask, &running);
            collect();
        }
        run_timer_if_due();
        if (done_) return WaitEnd::signalled;
        return std::nullopt;
    }

    std::unique_ptr<SocketWatch> sockets_;  // outlives the multi handle, whose sockets it watches
    MultiHandle multi_;
    EasyHandle easy_;
    HeaderList headers_;  // referenced by the handle
    SystemProxy system_proxy_;

    std::optional<std::chrono::steady_clock::time_point> timer_;  // when curl wants to be called
    curl_socket_t kept_socket_ = CURL_SOCKET_BAD;                 // the connection the last request left open
    bool added_ = false;                                          // the easy handle is in the multi handle
    bool done_ = false;                                           // the transfer under way has ended
    Transfer transfer_;                                           // what the callbacks learn of it
    std::string url_;                                             // its URL
    std::optional<HttpResult> result_;                            // a request that ended as it started
    std::optional<WaitSourceRegistration> registration_;          // while a transfer runs in the wait
    CURLcode code_ = CURLE_OK;                                    // and how
    char error_text_[CURL_ERROR_SIZE] = {};                       // curl's words for a failure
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
    // Asked without curl_version_info, which calls into the TLS library for
    // its version: on Linux that would load OpenSSL.
    const curl_ssl_backend** tls_backends = nullptr;
    if (curl_global_sslset(static_cast<curl_sslbackend>(-1), nullptr, &tls_backends) == CURLSSLSET_NO_BACKENDS ||
        tls_backends == nullptr || tls_backends[0] == nullptr) {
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
    set(CURLOPT_NOSIGNAL, 1L);  // no SIGALRM for name lookups
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, max_redirects);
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
    // A big body arrives in few reads; the buffer is the handle's, kept.
    set(CURLOPT_BUFFERSIZE, body_read_size);
    if (failed) return *failed;

    MultiHandle multi(curl_multi_init());
    if (!multi) {
        return Error{"creating a libcurl handle failed"};
    }
    auto sockets = SocketWatch::create();
    if (!sockets.ok()) return sockets.error();
    auto client = std::make_unique<CurlHttpClient>(std::move(multi), std::move(easy), std::move(headers),
                                                   std::move(sockets).value());
    return std::unique_ptr<HttpClient>(std::move(client));
}

}  // namespace ostrel::platform
