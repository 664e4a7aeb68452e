// Folders and the atomic replacement of a file, on the real file system.
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

// A failed call shows its own error, not a dump of the result's bytes.
::testing::AssertionResult succeeded(const Result<>& done) {
    if (done.ok()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << done.error().description;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Files : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        const auto id = GetCurrentProcessId();
#else
        const auto id = getpid();
#endif
        dir_ = fs::temp_directory_path() / ("ostrel-files-" + std::to_string(id));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path dir_;
};

TEST_F(Files, CreatesEveryMissingFolderAndKeepsExistingOnes) {
    const fs::path deep = dir_ / "a" / "b c" / "\u00e9t\u00e9";
    ASSERT_TRUE(succeeded(create_directories(deep.string())));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(succeeded(create_directories(deep.string())));
    std::ofstream(dir_ / "file") << "x";
    EXPECT_FALSE(create_directories((dir_ / "file" / "below").string()).ok());
}

TEST_F(Files, ReplaceLeavesOnlyTheNewBytes) {
    const fs::path target = dir_ / "config.toml";
    std::ofstream(target) << "old";
    ASSERT_TRUE(succeeded(replace_file(target.string(), "router_url = \"http://new\"\n")));
    EXPECT_EQ(read_bytes(target), "router_url = \"http://new\"\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
#ifndef _WIN32
    // A password in the address is no other local user's to read, whatever the umask.
    const auto old_mask = ::umask(0);
    ASSERT_TRUE(succeeded(replace_file(target.string(), "router_url = \"http://u:pw@h\"\n")));
    ::umask(old_mask);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
}

#ifdef _WIN32
// Long-path forms reach the same folders: the root is never created.
TEST_F(Files, CreatesFoldersUnderALongPathRoot) {
    const fs::path deep = dir_ / "long" / "form";
    ASSERT_TRUE(succeeded(create_directories("\\\\?\\" + deep.string())));
    EXPECT_TRUE(fs::is_directory(deep));
}

// What an antivirus scanner does to a freshly written file: another process
// holds it open without sharing delete for a second.
TEST_F(Files, ReplaceWaitsForAnotherProcessToLetGo) {
    const fs::path target = dir_ / "config.toml";
    std::ofstream(target) << "old";
    const fs::path holder = fs::path(executable_path().value()).parent_path() / "hold_file.exe";
    ASSERT_TRUE(fs::exists(holder)) << holder;

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, &inherit, 0));
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = write;
    std::wstring command = L"\"" + holder.wstring() + L"\" \"" + target.wstring() + L"\" 1000";
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(holder.wstring().c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &info));
    CloseHandle(write);
    char said[4] = {};
    DWORD count = 0;
    const bool held = ReadFile(read, said, sizeof said, &count, nullptr) && std::string(said, count) == "held";
    EXPECT_TRUE(held) << std::string(said, count);

    // Held: a plain rename over it is refused...
    const fs::path other = dir_ / "other";
    std::ofstream(other) << "x";
    EXPECT_FALSE(MoveFileExW(other.wstring().c_str(), target.wstring().c_str(), MOVEFILE_REPLACE_EXISTING));
    const DWORD refused = GetLastError();
    EXPECT_TRUE(refused == ERROR_SHARING_VIOLATION || refused == ERROR_ACCESS_DENIED) << refused;
    // ...and still, the replacement succeeds once the holder lets go.
    EXPECT_TRUE(succeeded(replace_file(target.string(), "new")));
    const Result<std::string> read_back = read_file(target.string());
    ASSERT_TRUE(read_back.ok()) << read_back.error().description;
    EXPECT_EQ(read_back.value(), "new");

    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    CloseHandle(read);
}

#endif

}  // namespace
}  // namespace ostrel::platform
