// Stands in for schtasks and PowerShell in tests. A copy named after the tool
// (schtasks.exe / PowerShell.exe, or schtasks / PowerShell on Linux) looks
// beside itself for <name>.exit (decimal exit code, 0 when absent),
// <name>.stdout and <name>.stderr (bytes to print), appends one JSON line
// about the call to the file named by OSTREL_FAKE_LOG, and exits with the code.
// The verb may pick an answer of its own: <name>.<verb>.exit, .stdout and
// .stderr, where present, win over the tool's. The verb is a first argument
// that starts with '/', without it (schtasks' /delete, /query), else the
// first argument that starts with neither '-' nor '/' (systemctl's).
//
// The line: {"tool": <name>, "argv": [<arguments as the C runtime parsed
// them>], "stdin": <all of standard input>, "script": <the decoded
// -EncodedCommand, when one was given>, "xml": <the file named after /xml,
// read while the tool runs>, "xml_encoding": "utf-16le+bom" or "other"}.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/command_line.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace {

using namespace ostrel;

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char ch : utf8_lossy(text)) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::optional<std::string> environment(const char* name) {
#ifdef _WIN32
    const std::u16string wide_name = utf16_from_utf8(name);
    wchar_t buffer[32768];
    const DWORD length = GetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(wide_name.c_str()), buffer,
                                                 static_cast<DWORD>(std::size(buffer)));
    if (length == 0 || length >= std::size(buffer)) return std::nullopt;
    return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
#else
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
#endif
}

bool append_file(const std::string& path, std::string_view text) {
#ifdef _WIN32
    const std::u16string wide = utf16_from_utf8(path);
    FILE* file = _wfopen(reinterpret_cast<const wchar_t*>(wide.c_str()), L"ab");
#else
    FILE* file = std::fopen(path.c_str(), "ab");
#endif
    if (!file) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && ok;
}

std::string beside(const std::string& prefix, const char* suffix) {
    const platform::Result<std::string> file = platform::read_file(prefix + suffix);
    return file.ok() ? file.value() : std::string();
}

int run(const std::vector<std::string>& args) {
    const std::string self = platform::executable_path().value_or("fake_tool");
    const std::size_t cut = self.find_last_of("/\\") + 1;  // 0 when there is no folder
    std::string name = self.substr(cut);
    if (name.size() > 4 && (name.ends_with(".exe") || name.ends_with(".EXE"))) name.resize(name.size() - 4);
    const std::string prefix = self.substr(0, cut) + name;

    std::string input;
    for (;;) {
        const platform::Result<std::string> line = platform::read_stdin_line();
        if (!line.ok() || line.value().empty()) break;
        input += line.value();
    }

    std::string record = "{\"tool\": " + json_string(name) + ", \"argv\": [";
    for (std::size_t i = 0; i < args.size(); ++i) record += (i ? ", " : "") + json_string(args[i]);
    record += "], \"stdin\": " + json_string(input);
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-EncodedCommand") {
            const std::optional<std::string> script = decode_command(args[i + 1]);
            record += ", \"script\": " + (script ? json_string(*script) : std::string("null"));
        }
    }
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "/xml") continue;
        const platform::Result<std::string> file = platform::read_file(args[i + 1]);
        std::string text = file.ok() ? file.value() : "<unreadable: " + file.error().description + ">";
        const bool utf16 = file.ok() && text.size() % 2 == 0 && text.starts_with("\xFF\xFE");
        if (utf16) {
            std::u16string wide;
            for (std::size_t j = 2; j < text.size(); j += 2)
                wide += static_cast<char16_t>(static_cast<unsigned char>(text[j]) |
                                              static_cast<unsigned char>(text[j + 1]) << 8);
            text = utf8_from_utf16(wide);
        }
        record +=
            ", \"xml\": " + json_string(text) + ", \"xml_encoding\": \"" + (utf16 ? "utf-16le+bom" : "other") + "\"";
    }
    record += "}\n";
    if (auto log = environment("OSTREL_FAKE_LOG")) {
        if (!append_file(*log, record)) return 120;
    }

    std::string keyed = prefix;
    if (!args.empty() && args[0].size() > 1 && args[0][0] == '/') {
        keyed += "." + args[0].substr(1);
    } else {
        for (const std::string& arg : args) {
            if (!arg.empty() && arg[0] != '-' && arg[0] != '/') {
                keyed += "." + arg;
                break;
            }
        }
    }
    const auto answer = [&](const char* suffix) {
        if (keyed != prefix && platform::entry_exists(keyed + suffix)) return beside(keyed, suffix);
        return beside(prefix, suffix);
    };
    (void)platform::write_console(platform::Stream::out, answer(".stdout"));
    (void)platform::write_console(platform::Stream::err, answer(".stderr"));
    const std::string code = std::string(trim_whitespace(answer(".exit")));
    return code.empty() ? 0 : static_cast<int>(static_cast<std::uint32_t>(std::stoul(code)));
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(utf8_from_utf16(reinterpret_cast<const char16_t*>(argv[i])));
    return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
