// Runs copies of tests/tools/fake_tool (built beside this test) as child
// processes: what they receive, what comes back, and which program is found.
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os_error.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <cstdlib>
#endif

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* exe_suffix = ".exe";
int process_id() { return static_cast<int>(GetCurrentProcessId()); }
void set_env(const std::string& name, const std::string& value) {
    SetEnvironmentVariableW(fs::path(name).wstring().c_str(), fs::path(value).wstring().c_str());
}
std::string get_env(const std::string& name) {
    wchar_t buffer[32768];
    const DWORD length = GetEnvironmentVariableW(fs::path(name).wstring().c_str(), buffer, 32768);
    return length ? fs::path(std::wstring(buffer, length)).string() : std::string();
}
#else
constexpr const char* exe_suffix = "";
int process_id() { return static_cast<int>(getpid()); }
void set_env(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }
std::string get_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}
#endif

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        if (ch == '"' || ch == '\\') out += '\\';
        if (static_cast<unsigned char>(ch) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(ch));
            out += escape;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

class RunProcess : public ::testing::Test {
protected:
    void SetUp() override {
        self_ = fs::path(executable_path().value());
        fake_ = self_.parent_path() / (std::string("fake_tool") + exe_suffix);
        ASSERT_TRUE(fs::exists(fake_)) << fake_ << " is built with the tests";
        dir_ = fs::temp_directory_path() / ("ostrel-process-" + std::to_string(process_id()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        old_path_ = get_env("PATH");
#ifdef _WIN32
        set_env("PATH", (dir_ / "bin").string() + ";" + old_path_);
#else
        set_env("PATH", (dir_ / "bin").string() + ":" + old_path_);
#endif
        set_env("OSTREL_FAKE_LOG", log().string());
    }
    void TearDown() override {
        set_env("PATH", old_path_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // A copy of the fake tool named `name` in `folder` (the PATH folder by default).
    fs::path install(const std::string& name, std::optional<fs::path> folder = std::nullopt) {
        const fs::path target = folder.value_or(dir_ / "bin") / (name + exe_suffix);
        fs::copy_file(fake_, target, fs::copy_options::overwrite_existing);
        return target;
    }
    static void configure(const fs::path& tool, const std::string& suffix, const std::string& bytes) {
        fs::path file = tool;
        file.replace_extension(suffix);
        write_bytes(file, bytes);
    }
    fs::path log() const { return dir_ / "calls.jsonl"; }

    fs::path self_, fake_, dir_;
    std::string old_path_;
};

TEST_F(RunProcess, PassesArgumentsUnchangedAndNoStandardInput) {
    const fs::path tool = install("ostrel_fake");
    const std::vector<std::string> args = {
        "", " ", "\\", "a b\\", "\"", "\\\"", "x\\\\\"y", "\"C:\\A B\\ostrel-tray.exe\" --daemon",
        "it's $HOME `date`", "\u2018\u2019\u201c\u201d \u00dc\u00f1\u00ef", "tab\there", "line\nbreak",
    };
    const Result<ProcessExit> run = run_process(tool.string(), args);
    ASSERT_TRUE(run.ok()) << run.error().description;
    std::string expected = "{\"tool\": \"ostrel_fake\", \"argv\": [";
    for (std::size_t i = 0; i < args.size(); ++i) expected += (i ? ", " : "") + json_string(args[i]);
    expected += "], \"stdin\": \"\"}\n";
    EXPECT_EQ(read_bytes(log()), expected);
}

TEST_F(RunProcess, CapturesBothStreamsWholeWhileTheChildWrites) {
    // Far more than a pipe holds, on both streams: reading one stream to its
    // end before the other would leave the child blocked for ever.
    std::string out, err;
    for (int i = 0; out.size() < (3u << 20); ++i) out += "out line " + std::to_string(i) + "\n";
    for (int i = 0; err.size() < (3u << 20); ++i) err += std::string("err \xff\0 ", 7) + std::to_string(i) + "\r\n";
    const fs::path tool = install("ostrel_fake");
    configure(tool, ".stdout", out);
    configure(tool, ".stderr", err);
    const Result<ProcessExit> run = run_process(tool.string(), {});
    ASSERT_TRUE(run.ok()) << run.error().description;
    EXPECT_TRUE(run->out == out) << run->out.size();
    EXPECT_TRUE(run->err == err) << run->err.size();
    EXPECT_EQ(run->exit_code, 0u);
}

TEST_F(RunProcess, GivesTheExitCode) {
    std::vector<std::uint32_t> codes = {0, 1, 7, 255};
#ifdef _WIN32
    codes.push_back(0xC0000005);  // a crash status, top bit set
#endif
    const fs::path tool = install("ostrel_fake");
    for (const std::uint32_t code : codes) {
        configure(tool, ".exit", std::to_string(code));
        const Result<ProcessExit> run = run_process(tool.string(), {});
        ASSERT_TRUE(run.ok()) << run.error().description;
        EXPECT_EQ(run->exit_code, code);
    }
}

TEST_F(RunProcess, MissingProgramIsTheSystemsFileNotFoundError) {
    const Result<ProcessExit> run = run_process((dir_ / "bin" / (std::string("ostrel_no_such_tool") + exe_suffix)).string(), {});
    EXPECT_FALSE(run.ok());
    // ENOENT and ERROR_FILE_NOT_FOUND are both 2.
    EXPECT_EQ(run.error().description, os_error(2).description);
}

#ifdef _WIN32
TEST_F(RunProcess, NeverSearchesForABareName) {
    // Beside the test, in the current directory and on PATH: none of them runs.
    const fs::path planted = dir_ / "cwd";
    fs::create_directories(planted);
    const std::string name = "ostrel_planted_" + std::to_string(process_id());
    const fs::path beside_us = install(name, self_.parent_path());
    install(name, planted);
    install(name);
    const fs::path before = fs::current_path();
    fs::current_path(planted);
    const Result<ProcessExit> run = run_process(name, {});
    const Result<ProcessExit> with_suffix = run_process(name + exe_suffix, {});
    fs::current_path(before);
    fs::remove(beside_us);
    EXPECT_FALSE(run.ok());
    EXPECT_FALSE(with_suffix.ok());
    EXPECT_EQ(run.error().description, os_error(ERROR_FILE_NOT_FOUND).description);
    EXPECT_FALSE(fs::exists(log()));
}

TEST_F(RunProcess, SystemToolsAreTheSystemFoldersOwn) {
    // Copies beside the test and on PATH change nothing.
    const fs::path beside_us = install("schtasks", self_.parent_path());
    install("schtasks");
    install("powershell");
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(length, 0u);
    const fs::path folder(std::wstring(system, length));
    const std::optional<std::string> schtasks = system_tool_path(SystemTool::schtasks);
    const std::optional<std::string> powershell = system_tool_path(SystemTool::powershell);
    fs::remove(beside_us);
    ASSERT_TRUE(schtasks && powershell);
    EXPECT_EQ(fs::path(*schtasks), folder / "schtasks.exe");
    EXPECT_EQ(fs::path(*powershell), folder / "WindowsPowerShell" / "v1.0" / "powershell.exe");
}
#else
TEST_F(RunProcess, SystemToolsAreLookedUpOnPath) {
    const fs::path schtasks = install("schtasks");
    const fs::path powershell = install("PowerShell");
    const std::optional<std::string> found_schtasks = system_tool_path(SystemTool::schtasks);
    const std::optional<std::string> found_powershell = system_tool_path(SystemTool::powershell);
    ASSERT_TRUE(found_schtasks && found_powershell);
    EXPECT_TRUE(fs::equivalent(fs::path(*found_schtasks), schtasks)) << *found_schtasks;
    EXPECT_TRUE(fs::equivalent(fs::path(*found_powershell), powershell)) << *found_powershell;
    fs::remove(schtasks);
    fs::remove(powershell);
    set_env("PATH", (dir_ / "bin").string());
    EXPECT_EQ(system_tool_path(SystemTool::schtasks), std::nullopt);
}

TEST_F(RunProcess, SystemctlIsNeverTakenFromTheCurrentDirectory) {
    // An empty entry, "." and a relative folder all name the current directory here.
    const fs::path cwd = dir_ / "cwd";
    fs::create_directories(cwd / "rel");
    install("systemctl", cwd);
    install("systemctl", cwd / "rel");
    const fs::path before = fs::current_path();
    fs::current_path(cwd);
    set_env("PATH", "::.:rel:" + (dir_ / "bin").string());
    const std::optional<std::string> hidden = system_tool_path(SystemTool::systemctl);
    const fs::path on_path = install("systemctl");
    const std::optional<std::string> found = system_tool_path(SystemTool::systemctl);
    fs::current_path(before);
    EXPECT_EQ(hidden, std::nullopt);
    ASSERT_TRUE(found);
    EXPECT_EQ(fs::path(*found), on_path);
}
#endif

TEST(ExecutablePath, IsTheRunningTestsFullPath) {
    const std::optional<std::string> path = executable_path();
    ASSERT_TRUE(path);
    const fs::path exe(*path);
    EXPECT_TRUE(exe.is_absolute()) << *path;
    EXPECT_EQ(exe.filename().string(), std::string("process_test") + exe_suffix);
    EXPECT_TRUE(fs::is_regular_file(exe));
}

}  // namespace
}  // namespace ostrel::platform
