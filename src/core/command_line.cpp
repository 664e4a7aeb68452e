#include "core/command_line.hpp"

#include <array>
#include <cstdio>

#include "core/text.hpp"

namespace ostrel {

std::string quote_argument(std::string_view arg) {
    const bool quoted = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
    std::string out;
    out.reserve(arg.size() + 2);
    if (quoted) out += '"';
    // Backslashes are held back until the next character shows whether they stand before a quote,
    // where they must be doubled, or are plain text.
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Two for each one held plus one to escape the quote itself: a single backslash before
            // a quote comes out as three, then the quote.
            out.append(2 * backslashes + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    if (quoted) {
        out.append(2 * backslashes, '\\');
        out += '"';
    } else {
        out.append(backslashes, '\\');
    }
    return out;
}

std::string join_command_line(std::span<const std::string> args) {
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) line += ' ';
        line += quote_argument(args[i]);
    }
    return line;
}

// /f replaces an existing task of the same name without asking.
std::vector<std::string> schtasks_create_args(std::string_view task, std::string_view definition_path) {
    return {"/create", "/tn", std::string(task), "/xml", std::string(definition_path), "/f"};
}

std::vector<std::string> schtasks_run_args(std::string_view task) { return {"/run", "/tn", std::string(task)}; }

std::vector<std::string> schtasks_delete_args(std::string_view task) {
    // Without /f schtasks asks for confirmation on standard input, reads none
    // and keeps the task, yet the run would be reported as a removal.
    return {"/delete", "/tn", std::string(task), "/f"};
}

std::vector<std::string> schtasks_query_args(std::string_view task) { return {"/query", "/tn", std::string(task)}; }

std::string powershell_literal(std::string_view raw) {
    // The script goes out as UTF-16, so invalid bytes would become U+FFFD anyway.
    const std::string text = is_valid_utf8(raw) ? std::string(raw) : utf8_lossy(raw);
    std::string out = "'";
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        // Moves pos past one whole code point, so unit holds all its bytes and a three-byte quote
        // such as U+2019 is doubled as a unit.
        const char32_t c = next_code_point(text, pos);
        const std::string_view unit = std::string_view(text).substr(start, pos - start);
        out += unit;
        if (c == U'\'' || (c >= U'\u2018' && c <= U'\u201B')) out += unit;
    }
    out += '\'';
    return out;
}

std::string elevated_run_script(std::string_view schtasks_path, std::string_view arguments) {
    // Stop turns a declined elevation prompt into an exception, so it cannot
    // fall through to `exit $p.ExitCode` with no process and exit 0.
    std::string script = "$ErrorActionPreference = 'Stop'\n";
    script += "$schtasks = " + powershell_literal(schtasks_path) + "\n";
    script += "$arguments = " + powershell_literal(arguments) + "\n";
    // -PassThru makes Start-Process return the process object and -Wait holds until it has ended;
    // without both there would be no exit code to pass on.
    script +=
        "try {\n"
        "    $p = Start-Process -FilePath $schtasks -ArgumentList $arguments -Verb RunAs -Wait -PassThru\n"
        "    exit $p.ExitCode\n"
        "} catch {\n"
        "    [Console]::Error.WriteLine($_.Exception.Message)\n"
        "    exit 1\n"
        "}\n";
    return script;
}

namespace {

constexpr std::string_view base64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const auto n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
        // Cuts the 24 bits into four groups of six, highest first.
        for (int shift = 18; shift >= 0; shift -= 6) out += base64_alphabet[(n >> shift) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += base64_alphabet[(n >> 18) & 63];
        out += base64_alphabet[(n >> 12) & 63];
        // One byte left gives two characters and "==", two bytes give three and "=": the single
        // byte 0x4D becomes "TQ==".
        out += rest == 2 ? base64_alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t n = 0;
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            std::uint32_t value = 0;
            // "=" counts as padding only in the last two places of the final group. Anywhere else
            // the alphabet search fails on it, and a character after padding, as in "AB=C", is
            // refused too.
            if (c == '=' && i + 4 == text.size() && j >= 2) {
                ++padding;
            } else {
                const std::size_t found = base64_alphabet.find(c);
                if (found == std::string_view::npos || padding > 0) return std::nullopt;
                value = static_cast<std::uint32_t>(found);
            }
            n = n << 6 | value;
        }
        // Padding put zero bits into n, so each "=" drops one byte from the end of the group.
        out += static_cast<char>(n >> 16 & 0xFF);
        if (padding < 2) out += static_cast<char>(n >> 8 & 0xFF);
        if (padding < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

}  // namespace

std::string encode_command(std::string_view script) {
    const std::u16string wide = utf16_from_utf8(script);
    std::string bytes;
    bytes.reserve(wide.size() * 2);
    for (const char16_t unit : wide) {
        // Low byte first, as UTF-16LE needs: "A" becomes 41 00.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return base64_encode(bytes);
}

std::optional<std::string> decode_command(std::string_view encoded) {
    const std::optional<std::string> bytes = base64_decode(encoded);
    // Valid base64 can still hold half a unit: "TQ==" is one byte and gives nullopt.
    if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
    std::u16string wide;
    wide.reserve(bytes->size() / 2);
    for (std::size_t i = 0; i < bytes->size(); i += 2) {
        wide += static_cast<char16_t>(static_cast<unsigned char>((*bytes)[i]) |
                                      static_cast<unsigned char>((*bytes)[i + 1]) << 8);
    }
    return utf8_from_utf16(wide);
}

std::vector<std::string> powershell_args(std::string_view encoded_script) {
    return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
            "Bypass",     "-EncodedCommand", std::string(encoded_script)};
}

std::string tool_output_text(std::string_view bytes, OemDecoder oem) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    if (oem) {
        // A decoder that returns nullopt is treated like a missing one, and the bytes go on to the
        // lossy reading.
        if (std::optional<std::string> text = oem(bytes)) return *std::move(text);
    }
    return utf8_lossy(bytes);
}

std::string exit_status_text(std::uint32_t code) {
    if (code & 0x80000000u) {
        // "0x", eight digits and the terminator take 11 of the 16 characters.
        std::array<char, 16> hex{};
        std::snprintf(hex.data(), hex.size(), "0x%x", static_cast<unsigned>(code));
        return std::string("exit code: ") + hex.data();
    }
    return "exit code: " + std::to_string(code);
}

}  // namespace ostrel
