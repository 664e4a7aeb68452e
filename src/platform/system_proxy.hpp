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

// The proxy for `url` from the Windows Internet Settings (manual, auto-config
// script or auto-detect); `budget` bounds a script download. nullopt leaves
// curl's own choice: the proxy environment variables when set, else direct.
// The Linux stand-in always returns nullopt.
std::optional<ProxySetting> system_proxy_for(const std::string& url, std::chrono::milliseconds budget);

}  // namespace ostrel::platform
