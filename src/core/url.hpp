// The status request's URL, classified the way a WHATWG URL parser does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

struct RequestUrl {
    enum class Kind {
        ok,          // an http or https URL with a host: `serialized` goes to the HTTP client
        unparsable,  // not a URL at all; `serialized` is empty
        not_http,    // a URL, but another scheme or no host; `serialized` names it
    };
    Kind kind = Kind::unparsable;
    std::string serialized;  // the standard serialisation, ASCII for `ok`
};

// The URL Standard's special schemes (given in lower case): ftp, file, http,
// https, ws and wss.
bool is_special_scheme(std::string_view scheme);

// Parses `url` as an absolute URL (no base); hosts are mapped by
// core/idna. Input that is not valid UTF-8 is read with each invalid
// sequence as U+FFFD.
RequestUrl parse_request_url(std::string_view url);

}  // namespace ostrel
