// Windows proxy settings in the form curl takes them.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// The proxy that a Windows proxy list names for requests of `scheme`
// ("http" or "https"): the list is either one "host:port" for every scheme, or
// entries like "http=host:port;https=host:port;socks=host:port". Returns a
// curl proxy URL ("http://host:port", "socks4://host:port"), or "" for none.
std::string proxy_for_scheme(std::string_view list, std::string_view scheme);

// A Windows proxy bypass list ("*.corp.example;10.*;<local>") as a curl
// no-proxy list ("corp.example,10.0.0.0/8"). Entries curl cannot express
// (<local>, wildcards inside a name) are left out.
std::string curl_no_proxy(std::string_view bypass);

// The host of a serialised http or https URL ("http://user@Host:80/x" gives
// "host" as serialised: lower case, IPv6 literals in brackets).
std::string_view url_host(std::string_view url);

// Whether a bypass list holding "<local>" ("Bypass proxy server for local
// addresses") sends a request to `host` direct, as Windows does: a name
// without a dot (an intranet name such as "ostrel") or a loopback address
// (localhost, 127.0.0.0/8, [::1]). False when the list has no "<local>".
bool bypassed_as_local(std::string_view bypass, std::string_view host);

}  // namespace ostrel
