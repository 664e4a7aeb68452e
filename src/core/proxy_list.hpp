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

}  // namespace ostrel
