/*
 * Picks the code page for tool output, trying the system locale's before the process's and holding
 * both to the same test.
 */
#include "core/code_page.hpp"

namespace ostrel {

namespace {

constexpr std::uint32_t cp_thread_acp = 3;  // the highest of the placeholders
constexpr std::uint32_t cp_utf7 = 65000;
constexpr std::uint32_t cp_utf8 = 65001;

bool decodes_with(std::uint32_t code_page) {
    return code_page > cp_thread_acp && code_page != cp_utf7 && code_page != cp_utf8;
}

}  // namespace

std::optional<std::uint32_t> tool_output_code_page(std::optional<std::uint32_t> system_locale_oem,
                                                   std::uint32_t process_oem) {
    // A locale value of 1 or 65001 counts as missing, so process_oem decides.
    if (system_locale_oem && decodes_with(*system_locale_oem)) return system_locale_oem;
    if (decodes_with(process_oem)) return process_oem;
    return std::nullopt;
}

}  // namespace ostrel
