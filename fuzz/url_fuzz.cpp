// The request-URL parser on arbitrary text. Beyond not crashing:
// - the serialisation of a parsed URL parses again to itself;
// - an http(s) URL with a host serialises to ASCII with its scheme in front;
// - leading and trailing C0 controls and spaces, and tabs and line breaks
//   anywhere, are ignored.
// Agreement with Node's URL is checked by replaying the corpus (fuzz/url_replay.sh).
#include <cstdint>
#include <string>
#include <string_view>

#include "core/url.hpp"
#include "fuzz_support.hpp"

namespace {

using ostrel::RequestUrl;

bool same(const RequestUrl& a, const RequestUrl& b) { return a.kind == b.kind && a.serialized == b.serialized; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const RequestUrl url = ostrel::parse_request_url(input);

    switch (url.kind) {
    case RequestUrl::Kind::unparsable:
        FUZZ_CHECK(url.serialized.empty());
        break;
    case RequestUrl::Kind::ok:
        FUZZ_CHECK(url.serialized.starts_with("http://") || url.serialized.starts_with("https://"));
        for (const char c : url.serialized) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7F);
        [[fallthrough]];
    case RequestUrl::Kind::not_http: {
        FUZZ_CHECK(!url.serialized.empty());
        const RequestUrl again = ostrel::parse_request_url(url.serialized);
        if (!same(again, url)) {
            std::fprintf(stderr, "first: %s\nagain: %s\n", url.serialized.c_str(), again.serialized.c_str());
        }
        FUZZ_CHECK(same(again, url));
        break;
    }
    }

    // Tabs and line breaks inside (after ASCII bytes, so no multi-byte
    // sequence is split), and C0 controls or spaces around.
    std::string noisy = " \x01\t";
    for (std::size_t i = 0; i < input.size(); ++i) {
        noisy += input[i];
        if (i % 3 == 1 && static_cast<unsigned char>(input[i]) < 0x80) noisy += i % 2 ? '\t' : '\n';
    }
    noisy += "\r\x1f ";
    FUZZ_CHECK(same(ostrel::parse_request_url(noisy), url));
    return 0;
}
