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

// The IDNA step of host parsing: UTS #46 ToASCII, non-transitional, of a
// whole domain given as UTF-8 (mapping, normalisation, validation,
// punycode), A-labels in the input checked too; nullopt for a domain that is
// not valid. The caller supplies it, so the rules here need no system.
using IdnaToAscii = std::optional<std::string> (*)(std::string_view utf8_domain);

// Parses `url` as an absolute URL (no base). Input that is not valid UTF-8
// is read with each invalid sequence as U+FFFD.
RequestUrl parse_request_url(std::string_view url, IdnaToAscii idna);

}  // namespace ostrel
