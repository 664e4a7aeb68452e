// The error texts of a failed status request. They are user-visible output:
// the wizard, the console log and the tooltip show them unchanged. A URL in
// them shows its password as "***" (see mask_password).
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// The request URL is not a URL at all.
std::string builder_error_text();
// A URL, but not one that can be requested (no host, or not http/https).
std::string builder_error_text(std::string_view url);
// Lookup, connect, TLS, protocol, or no complete response head in time.
std::string sending_error_text(std::string_view url);
// More than 10 redirects in a row.
std::string redirect_error_text(std::string_view url);
// The head arrived but the body did not arrive whole.
std::string body_error_text();
// A success status whose body is not a status document.
std::string unexpected_response_text(std::string_view url, std::string_view json_error,
                                     std::string_view excerpt);
// Any status outside 200-299; the reason phrase is the standard one.
std::string http_status_text(long status, std::string_view url, std::string_view excerpt);

}  // namespace ostrel
