// The code page a tool's output is decoded in: the system locale's OEM code
// page, never the 65001 that the UTF-8 manifest makes GetOEMCP report.
#include "core/code_page.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(ToolOutputCodePage, TheSystemLocaleDecidesAndUtf8IsNeverChosen) {
    constexpr std::optional<std::uint32_t> none;
    const struct {
        std::optional<std::uint32_t> locale;
        std::uint32_t process;
        std::optional<std::uint32_t> chosen;
    } cases[] = {
        {850, 65001, 850},                   // German Windows 10 1903+ under the UTF-8 manifest
        {936, 65001, 936},                   // Chinese
        {437, 437, 437},                     // older Windows, or Wine: both agree
        {850, 437, 850},                     // the locale wins over the process's view
        {none, 866, 866},                    // the locale could not be asked
        {none, 65001, none},                 // ... and GetOEMCP only knows the manifest's UTF-8
        {1, 65001, none},                    // a Unicode-only locale (hi-IN) has no OEM code page: CP_OEMCP
        {1, 850, 850},        {0, 3, none},  // placeholders all round
        {65001, 65001, none},                // "Beta: Use Unicode UTF-8": the tools write UTF-8, which stays as it is
        {65000, 437, 437},                   // UTF-7 is no OEM code page either
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tool_output_code_page(c.locale, c.process), c.chosen)
            << (c.locale ? std::to_string(*c.locale) : "none") << " / " << c.process;
    }
}

}  // namespace
}  // namespace ostrel
