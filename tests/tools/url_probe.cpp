// Reads one URL per line from standard input and prints how the request-URL
// parser classifies it, one line each: "ok <url>", "unparsable" or
// "no-host-or-scheme <url>". Used to compare the parser with other ones.
#include <iostream>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "core/url.hpp"

int main() {
#ifdef _WIN32
    // Byte for byte: in text mode a Ctrl+Z would end the input.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    using Kind = ostrel::RequestUrl::Kind;
    for (std::string line; std::getline(std::cin, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto url = ostrel::parse_request_url(line);
        switch (url.kind) {
        case Kind::ok: std::cout << "ok " << url.serialized << '\n'; break;
        case Kind::unparsable: std::cout << "unparsable\n"; break;
        case Kind::not_http: std::cout << "no-host-or-scheme " << url.serialized << '\n'; break;
        }
    }
    return 0;
}
