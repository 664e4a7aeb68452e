// Which Windows code page a console tool's piped output is read in.
#pragma once

#include <cstdint>
#include <optional>

namespace ostrel {

// The code page schtasks and PowerShell write to a pipe in: the OEM code
// page of the system locale (GetLocaleInfoEx for LOCALE_NAME_SYSTEM_DEFAULT
// with LOCALE_IDEFAULTCODEPAGE: 437, 850, 936, ...). `process_oem` (GetOEMCP)
// serves only when the locale gives none: under our manifest's UTF-8
// activeCodePage Windows 10 1903 and later report 65001 there, which is not
// what the tools write. Placeholders (CP_ACP 0, CP_OEMCP 1 for a locale
// without an OEM code page, CP_MACCP 2, CP_THREAD_ACP 3) and the UTF
// encodings are never chosen: nullopt means "no code page to decode with".
std::optional<std::uint32_t> tool_output_code_page(std::optional<std::uint32_t> system_locale_oem,
                                                   std::uint32_t process_oem);

}  // namespace ostrel
