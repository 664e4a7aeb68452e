// OpenSSL loaded on demand: which libraries bind the trampolines, and a call
// into OpenSSL made before any load, which its trampoline's stub binds, or
// ends the program when no libssl.so.3 can be loaded.
#include "platform/detail/openssl_load.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

TEST(OpensslLoad, BindsOnlyALibraryWithEveryFunction) {
    struct Case {
        const char* library;
        bool binds;  // else the error names the library
    };
    const Case cases[] = {
        {"libssl.so.3", true},
        {"libostrel-absent.so.3", false},  // no such file
        {"libc.so.6", false},              // none of OpenSSL's functions
    };
    for (const auto& c : cases) {
        const Result<> loaded = load_openssl_from(c.library);
        EXPECT_EQ(loaded.ok(), c.binds) << c.library;
        if (!loaded.ok()) {
            EXPECT_THAT(loaded.error().description, testing::HasSubstr(c.library));
        }
    }
}

// The first call of the process into OpenSSL, with its arguments as given:
// the text of an error of no library that OpenSSL knows.
void first_openssl_call() {
    char text[64] = "untouched";
    ERR_error_string_n(0x3C000123, text, sizeof text);
    std::exit(std::string(text) == "error:3C000123:lib(120)::reason(291)" ? 0 : 1);
}

// Death tests in the "threadsafe" style run in a fresh copy of this program,
// in which nothing is loaded yet.
class OpensslStubDeathTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(OpensslStubDeathTest, FirstCallLoadsOpensslAndReachesTheFunction) {
    EXPECT_EXIT(first_openssl_call(), testing::ExitedWithCode(0), "");
}

TEST_F(OpensslStubDeathTest, FirstCallWithoutALoadableLibraryEndsTheProgram) {
    // The copy finds a libssl.so.3 that is no library first.
    const fs::path dir = fs::temp_directory_path() / ("ostrel-openssl-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "libssl.so.3") << "not a library\n";
    const char* before = std::getenv("LD_LIBRARY_PATH");
    const std::string kept = before != nullptr ? before : "";
    setenv("LD_LIBRARY_PATH", dir.c_str(), 1);
    EXPECT_DEATH(first_openssl_call(), "ostrel-tray: cannot call OpenSSL's ERR_error_string_n: .*libssl\\.so\\.3");
    if (before != nullptr) {
        setenv("LD_LIBRARY_PATH", kept.c_str(), 1);
    } else {
        unsetenv("LD_LIBRARY_PATH");
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::platform
