// The configuration text on arbitrary bytes, read both as a whole TOML file
// and as an address. Beyond not crashing:
// - whatever valid UTF-8 address the wizard stores (typed or normalised),
//   the file text written for it is one line and reads back unchanged, and
//   so does the file with the `notifications` key the wizard keeps;
// - a normalised address never ends in "/" and always has a scheme in front.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/config_text.hpp"
#include "fuzz_support.hpp"

namespace {

void check_round_trip(std::string_view value) {
    const std::string text = ostrel::config_file_text(value);
    FUZZ_CHECK(text.starts_with("router_url = \"") && text.ends_with("\"\n"));
    FUZZ_CHECK(text.find('\n') == text.size() - 1);
    const auto read = ostrel::parse_config_text(text);
    if (const auto* error = std::get_if<ostrel::ConfigTextError>(&read)) {
        std::fprintf(stderr, "refused: %s\n", error->description.c_str());
    }
    FUZZ_CHECK(std::holds_alternative<ostrel::ConfigText>(read));
    FUZZ_CHECK(std::get<ostrel::ConfigText>(read).router_url == value);
    // The wizard's file with the kept switch reads back with both values.
    for (const bool notifications : {false, true}) {
        const auto kept = ostrel::parse_config_text(ostrel::config_file_text(value, notifications));
        FUZZ_CHECK(std::holds_alternative<ostrel::ConfigText>(kept));
        FUZZ_CHECK(std::get<ostrel::ConfigText>(kept) == (ostrel::ConfigText{std::string(value), notifications}));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);

    const auto parsed = ostrel::parse_config_text(input);
    if (const auto* error = std::get_if<ostrel::ConfigTextError>(&parsed)) FUZZ_CHECK(!error->description.empty());

    const std::string normalized = ostrel::normalize_url(input);
    FUZZ_CHECK(!normalized.ends_with('/'));
    FUZZ_CHECK(normalized.starts_with("http:") || normalized.starts_with("https:"));

    if (fuzz::valid_utf8(input)) {
        check_round_trip(input);
        check_round_trip(normalized);
        // What was read from a file is a value the wizard could write again.
        if (const auto* value = std::get_if<ostrel::ConfigText>(&parsed)) check_round_trip(value->router_url);
    }
    return 0;
}
