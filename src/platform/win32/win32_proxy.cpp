#include "platform/detail/system_proxy.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/proxy_list.hpp"
#include "core/text.hpp"

namespace ostrel::platform {

namespace {

std::string utf8(LPCWSTR text) {
    if (text == nullptr) return "";
    return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text)));
}

// Frees a string field that WinHTTP filled with GlobalAlloc'd memory.
struct GlobalString {
    explicit GlobalString(LPWSTR& owned) : field(owned) {}
    GlobalString(const GlobalString&) = delete;
    GlobalString& operator=(const GlobalString&) = delete;
    ~GlobalString() {
        if (field != nullptr) GlobalFree(field);
    }
    LPWSTR& field;
};

struct InternetCloser {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// Whether a proxy variable that curl reads is set; then the environment governs.
bool proxy_environment_set() {
    for (const wchar_t* name : {L"http_proxy", L"https_proxy", L"all_proxy"})
        if (GetEnvironmentVariableW(name, nullptr, 0) > 1) return true;
    return false;
}

constexpr auto answer_lifetime = std::chrono::minutes(5);
constexpr auto failure_lifetime = std::chrono::seconds(30);
// How long one poll waits for a discovery under way, at most: the request
// itself needs the rest of its budget.
constexpr auto discovery_wait = std::chrono::milliseconds(1000);
// Each step of a discovery (a script download, say) on its own thread.
constexpr int discovery_step_limit_ms = 10'000;

// What a discovery asks for: the settings it started with.
struct AutoProxyRequest {
    std::string url;
    std::u16string script_url;  // empty: none
    bool auto_detect = false;
};

AutoProxyAnswer auto_proxy(const AutoProxyRequest& request) {
    InternetHandle session(
        WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return {};
    const int ms = discovery_step_limit_ms;
    WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);

    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (!request.script_url.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = reinterpret_cast<LPCWSTR>(request.script_url.c_str());
    }
    if (request.auto_detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;

    const std::u16string wide_url = utf16_from_utf8(request.url);
    WINHTTP_PROXY_INFO info{};
    const GlobalString owned_proxy{info.lpszProxy};
    const GlobalString owned_bypass{info.lpszProxyBypass};
    if (!WinHttpGetProxyForUrl(session.get(), reinterpret_cast<LPCWSTR>(wide_url.c_str()), &options, &info)) return {};
    AutoProxyAnswer found;
    found.answered = true;
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        found.proxy = utf8(info.lpszProxy);
        found.bypass = utf8(info.lpszProxyBypass);
    }
    return found;
}

}  // namespace

// Shared by the poll and the discovery's own thread, which outlives an
// abandoned poll (or the whole client) and then ends on its own.
struct SystemProxy::Discovery {
    AutoProxyRequest request;
    std::mutex mutex;
    bool done = false;
    AutoProxyAnswer answer;
    bool waited_out = false;  // a poll has waited its share already: later ones only look
};

SystemProxy::SystemProxy() = default;
SystemProxy::~SystemProxy() = default;

namespace {

// Starts the discovery on a detached thread; nullptr when no thread can be made.
std::shared_ptr<SystemProxy::Discovery> start_discovery(AutoProxyRequest request) {
    auto discovery = std::make_shared<SystemProxy::Discovery>();
    discovery->request = std::move(request);
    try {
        std::thread([discovery] {
            AutoProxyAnswer answer = auto_proxy(discovery->request);
            const std::lock_guard lock(discovery->mutex);
            discovery->answer = std::move(answer);
            discovery->done = true;
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    return discovery;
}

// Waits until the discovery is done or `until` passes, serving the user
// interface meanwhile; `interrupted` tells of a quit meanwhile.
bool await(SystemProxy::Discovery& discovery, std::chrono::steady_clock::time_point until,
           const SystemProxy::ServeUntil& serve_until, bool& interrupted) {
    for (;;) {
        {
            const std::lock_guard lock(discovery.mutex);
            if (discovery.done) return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return false;
        // The discovery's end sets no handle of the wait: look again every 20 ms.
        if (!serve_until(std::min<std::chrono::steady_clock::time_point>(until, now + std::chrono::milliseconds(20)))) {
            interrupted = true;
            return false;
        }
    }
}

}  // namespace

std::optional<ProxySetting> SystemProxy::for_url(const std::string& url, std::chrono::milliseconds budget,
                                                 const ServeUntil& serve_until) {
    if (proxy_environment_set()) return std::nullopt;

    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    const GlobalString owned_script{ie.lpszAutoConfigUrl};
    const GlobalString owned_proxy{ie.lpszProxy};
    const GlobalString owned_bypass{ie.lpszProxyBypass};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return std::nullopt;

    const std::string_view scheme = url.starts_with("https:") ? "https" : "http";
    std::string list = utf8(ie.lpszProxy);
    std::string bypass = utf8(ie.lpszProxyBypass);
    if (ie.fAutoDetect || ie.lpszAutoConfigUrl != nullptr) {
        const auto now = std::chrono::steady_clock::now();
        if (url != answered_url_ || now >= answer_expires_) {
            AutoProxyRequest request;
            request.url = url;
            if (ie.lpszAutoConfigUrl != nullptr) {
                request.script_url = std::u16string(reinterpret_cast<const char16_t*>(ie.lpszAutoConfigUrl));
            }
            request.auto_detect = ie.fAutoDetect != FALSE;
            const bool same = discovery_ && discovery_->request.url == request.url &&
                              discovery_->request.script_url == request.script_url &&
                              discovery_->request.auto_detect == request.auto_detect;
            if (!same) discovery_ = start_discovery(std::move(request));
            const auto wait = discovery_ && discovery_->waited_out
                                  ? std::chrono::milliseconds(0)
                                  : std::min<std::chrono::milliseconds>(discovery_wait, budget / 3);
            bool interrupted = false;
            if (!discovery_ || await(*discovery_, now + wait, serve_until, interrupted)) {
                answer_ = discovery_ ? discovery_->answer : AutoProxyAnswer{};
                answered_url_ = url;
                answer_expires_ =
                    std::chrono::steady_clock::now() + (answer_.answered ? answer_lifetime : failure_lifetime);
                discovery_.reset();
            } else {
                if (!interrupted) discovery_->waited_out = true;
                // Still under way: this poll goes by the manual settings, or
                // by an expired answer for this URL until its renewal comes.
                if (url != answered_url_) answer_ = {};
            }
        }
        // A script's answer wins; without one the manual setting applies.
        if (answer_.answered && answered_url_ == url) {
            list = answer_.proxy;
            bypass = answer_.bypass;
        }
    }
    // "Bypass proxy server for local addresses": curl's no-proxy list cannot say it.
    if (bypassed_as_local(bypass, url_host(url))) return std::nullopt;
    std::string proxy = proxy_for_scheme(list, scheme);
    if (proxy.empty()) return std::nullopt;
    return ProxySetting{std::move(proxy), curl_no_proxy(bypass)};
}

}  // namespace ostrel::platform
