// Host-name mapping on arbitrary bytes. Beyond not crashing:
// - what comes out is ASCII and maps to itself again (an A-label made from a
//   label decodes and checks back to that label);
// - leaving the Bidi and joiner checks out only ever lets more through, and
//   never changes what comes out.
// Agreement with Node's URL is checked by tests/tools/idna_diff.mjs.
#include <cstdint>
#include <string_view>

#include "core/idna.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const auto ascii = ostrel::idna::domain_to_ascii(input);
    const auto lax = ostrel::idna::domain_to_ascii(input, {.bidi = false, .joiners = false});
    if (!ascii) return 0;
    for (const char c : *ascii) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
    FUZZ_CHECK(lax == ascii);
    FUZZ_CHECK(ostrel::idna::domain_to_ascii(*ascii) == ascii);
    return 0;
}
