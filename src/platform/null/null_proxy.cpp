#include "platform/detail/system_proxy.hpp"

namespace ostrel::platform {

struct SystemProxy::Discovery {};

SystemProxy::SystemProxy() = default;
SystemProxy::~SystemProxy() = default;

// Linux has no system-wide proxy setting beyond the environment variables,
// which curl reads itself.
std::optional<ProxySetting> SystemProxy::for_url(const std::string&, std::chrono::milliseconds, const ServeUntil&) {
    return std::nullopt;
}

}  // namespace ostrel::platform
