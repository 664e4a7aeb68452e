// The limits of one status request, the same on both systems and for every
// caller (the wizard's test and each poll).
#pragma once

#include <chrono>

namespace ostrel {

// The whole request, from the name lookup (and the proxy lookup) to the
// body's last byte, redirects included; no separate connect or read limit.
inline constexpr std::chrono::milliseconds request_time_limit{3000};

// Redirects followed in a row; one more fails as redirect_error_text says.
inline constexpr long max_redirects = 10;

}  // namespace ostrel
