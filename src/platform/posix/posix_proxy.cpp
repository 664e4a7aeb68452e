#include "platform/system_proxy.hpp"

namespace ostrel::platform {

// Linux has no system-wide proxy setting beyond the environment variables,
// which curl reads itself.
std::optional<ProxySetting> SystemProxy::for_url(const std::string&, std::chrono::milliseconds) { return std::nullopt; }

}  // namespace ostrel::platform
