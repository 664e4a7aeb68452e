// The proxy that the system's Internet settings choose for one request.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::platform {

struct ProxySetting {
    std::string proxy;     // curl proxy URL
    std::string no_proxy;  // curl no-proxy list, may be empty
};

// What an auto-config script or auto-detection answered for one URL.
struct AutoProxyAnswer {
    bool answered = false;  // false: no script or detection answer, the manual setting applies
    std::string proxy;      // empty: direct
    std::string bypass;
};

// The proxy that the Windows Internet Settings (manual, auto-config script or
// auto-detect) choose for a URL. nullopt leaves curl's own choice: the proxy
// environment variables when set, else direct. The Linux stand-in always
// returns nullopt.
//
// An auto-config script or auto-detection (WPAD) can take many seconds on a
// network without a discovery server, so it runs on a thread of its own: a
// poll waits for it only a part of `budget`, and not at all once `interrupted`
// is set (a quit), and goes by the manual settings meanwhile; a later poll
// takes the answer when it has come. An answer is kept for five minutes, a
// failed discovery for 30 seconds. The manual settings are read each time.
class SystemProxy {
public:
    SystemProxy();
    ~SystemProxy();
    SystemProxy(const SystemProxy&) = delete;
    SystemProxy& operator=(const SystemProxy&) = delete;

    using ServeUntil = std::function<bool(std::chrono::steady_clock::time_point until)>;
    std::optional<ProxySetting> for_url(const std::string& url, std::chrono::milliseconds budget,
                                        const ServeUntil& serve_until);

    struct Discovery;  // one auto-proxy lookup under way

private:
    std::shared_ptr<Discovery> discovery_;
    std::string answered_url_;
    std::chrono::steady_clock::time_point answer_expires_{};
    AutoProxyAnswer answer_;
};

}  // namespace ostrel::platform
