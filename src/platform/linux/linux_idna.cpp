/*
 * Turns a UTF-8 domain into its ASCII form with libidn2, giving nullopt on failure.
 */
#include "platform/idna.hpp"

#include <memory>

#include <idn2.h>

namespace ostrel::platform {

std::optional<std::string> idna_to_ascii(std::string_view utf8_domain) {
    const std::string input(utf8_domain);
    char* raw = nullptr;
    int rc = idn2_to_ascii_8z(input.c_str(), &raw, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc == IDN2_INVALID_FLAGS) {
        // A libidn2 without UTS #46 support: plain IDNA2008 is the closest.
        rc = idn2_to_ascii_8z(input.c_str(), &raw, IDN2_NFC_INPUT);
    }
    // The library allocates the result, so idn2_free must release it. Taking it over before the
    // check covers the failure path too.
    const std::unique_ptr<char, decltype(&idn2_free)> output(raw, &idn2_free);
    if (rc != IDN2_OK || output == nullptr) return std::nullopt;
    return std::string(output.get());
}

}  // namespace ostrel::platform
