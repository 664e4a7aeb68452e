// The proxy that the system's Internet settings choose for one request.
#pragma once

#include <chrono>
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
// auto-detect) choose for a URL; `budget` bounds a script download or
// discovery. nullopt leaves curl's own choice: the proxy environment
// variables when set, else direct. The Linux stand-in always returns nullopt.
// Discovery can take seconds on a network without a discovery server, so its
// answer is kept for a few minutes rather than sought again on every poll;
// the manual settings are read each time.
class SystemProxy {
public:
    std::optional<ProxySetting> for_url(const std::string& url, std::chrono::milliseconds budget);

private:
    std::string answered_url_;
    std::chrono::steady_clock::time_point answer_expires_{};
    AutoProxyAnswer answer_;
};

}  // namespace ostrel::platform
