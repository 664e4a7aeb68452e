#include "platform/system_proxy.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <memory>
#include <string_view>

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

AutoProxyAnswer auto_proxy(const std::string& url, const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& ie,
                     std::chrono::milliseconds budget) {
    InternetHandle session(
        WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return {};
    const int ms = static_cast<int>(std::clamp<long long>(budget.count(), 1, 60'000));
    WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);

    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (ie.lpszAutoConfigUrl != nullptr) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = ie.lpszAutoConfigUrl;
    }
    if (ie.fAutoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;

    const std::u16string wide_url = utf16_from_utf8(url);
    WINHTTP_PROXY_INFO info{};
    const GlobalString owned_proxy{info.lpszProxy};
    const GlobalString owned_bypass{info.lpszProxyBypass};
    if (!WinHttpGetProxyForUrl(session.get(), reinterpret_cast<LPCWSTR>(wide_url.c_str()), &options, &info))
        return {};
    AutoProxyAnswer found;
    found.answered = true;
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        found.proxy = utf8(info.lpszProxy);
        found.bypass = utf8(info.lpszProxyBypass);
    }
    return found;
}

}  // namespace

std::optional<ProxySetting> SystemProxy::for_url(const std::string& url, std::chrono::milliseconds budget) {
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
            answer_ = auto_proxy(url, ie, budget);
            answered_url_ = url;
            answer_expires_ = now + answer_lifetime;
        }
        // A script's answer wins; without one the manual setting applies.
        if (answer_.answered) {
            list = answer_.proxy;
            bypass = answer_.bypass;
        }
    }
    std::string proxy = proxy_for_scheme(list, scheme);
    if (proxy.empty()) return std::nullopt;
    return ProxySetting{std::move(proxy), curl_no_proxy(bypass)};
}

}  // namespace ostrel::platform
