// Reads one host name per line from standard input and prints, one line
// each, how the request-URL parser takes http://<host>/ ("ok <url>",
// "unparsable" or "no-host-or-scheme <url>"), then, each after a tab, the
// host's ASCII form with the Bidi rule left out, and with the joiner contexts
// left out too ("refused" when that fails as well). Used to compare host-name
// mapping with other implementations, some of which check less.
#include <iostream>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "core/idna.hpp"
#include "core/url.hpp"

int main() {
#ifdef _WIN32
    // Byte for byte: in text mode a Ctrl+Z would end the input.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    using Kind = ostrel::RequestUrl::Kind;
    for (std::string line; std::getline(std::cin, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto url = ostrel::parse_request_url("http://" + line + "/");
        switch (url.kind) {
        case Kind::ok: std::cout << "ok " << url.serialized; break;
        case Kind::unparsable: std::cout << "unparsable"; break;
        case Kind::not_http: std::cout << "no-host-or-scheme " << url.serialized; break;
        }
        const auto no_bidi = ostrel::idna::domain_to_ascii(line, {.bidi = false, .joiners = true});
        const auto neither = ostrel::idna::domain_to_ascii(line, {.bidi = false, .joiners = false});
        std::cout << '\t' << no_bidi.value_or("refused") << '\t' << neither.value_or("refused") << '\n';
    }
    return 0;
}
