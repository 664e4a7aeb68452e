/*
 * Turns a domain name into its ASCII form with the IDNA functions of Windows. The name is cut at
 * its dots, each label that is not empty is converted, and the dots are put back as they stood.
 * One refused label, or input that is not UTF-8, fails the whole name.
 */
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "platform/idna.hpp"

namespace ostrel::platform {

namespace {

using IdnFunction = int(WINAPI*)(DWORD, LPCWSTR, int, LPWSTR, int);

// The first call measures and the second fills. The length is passed explicitly, so no terminating
// null is counted into the result.
std::optional<std::u16string> call_idn(IdnFunction function, const std::u16string& input) {
    const auto* in = reinterpret_cast<LPCWSTR>(input.data());
    const int in_length = static_cast<int>(input.size());
    const int needed = function(0, in, in_length, nullptr, 0);
    if (needed <= 0) return std::nullopt;
    std::u16string output(static_cast<std::size_t>(needed), u'\0');
    const int written = function(0, in, in_length, reinterpret_cast<LPWSTR>(output.data()), needed);
    if (written <= 0) return std::nullopt;
    output.resize(static_cast<std::size_t>(written));
    return output;
}

// Looks at label after label, since one converted label can hold dots: IDNA also counts U+3002 as
// a dot. The bit 0x20 folds case, so XN-- matches as well.
bool has_a_label(std::u16string_view ascii) {
    for (;;) {
        const auto dot = ascii.find(u'.');
        const auto label = ascii.substr(0, dot);
        if (label.size() >= 4 && (label[0] | 0x20) == u'x' && (label[1] | 0x20) == u'n' && label[2] == u'-' &&
            label[3] == u'-') {
            return true;
        }
        if (dot == std::u16string_view::npos) return false;
        ascii.remove_prefix(dot + 1);
    }
}

std::optional<std::string> label_to_ascii(std::string_view utf8_label) {
    const auto ascii = call_idn(&IdnToAscii, utf16_from_utf8(utf8_label));
    if (!ascii) return std::nullopt;
    // IdnToAscii passes a malformed A-label through unchanged; decoding it is the check.
    if (has_a_label(*ascii) && !call_idn(&IdnToUnicode, *ascii)) return std::nullopt;
    return utf8_from_utf16(*ascii);
}

}  // namespace

std::optional<std::string> idna_to_ascii(std::string_view utf8_domain) {
    if (!is_valid_utf8(utf8_domain)) return std::nullopt;
    // Label by label, since IdnToAscii refuses the empty labels that URLs allow.
    std::string result;
    for (;;) {
        const auto dot = utf8_domain.find('.');
        const auto label = utf8_domain.substr(0, dot);
        // In "a..b" the empty middle label is skipped and both dots are kept, giving "a..b" again;
        // a closing dot stays too.
        if (!label.empty()) {
            const auto ascii = label_to_ascii(label);
            if (!ascii) return std::nullopt;
            result += *ascii;
        }
        if (dot == std::string_view::npos) return result;
        result += '.';
        utf8_domain.remove_prefix(dot + 1);
    }
}

}  // namespace ostrel::platform
