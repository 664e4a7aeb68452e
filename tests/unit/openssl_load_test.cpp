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

// The folder that holds a libssl.so.3 which is no library, made by the test
// and removed when it ends. The death test's copy of this program runs the
// test's body again: it takes the folder named in its environment, and
// leaves it to the test that made it.
constexpr const char* kBrokenLibsslVariable = "OSTREL_TEST_BROKEN_LIBSSL";

struct BrokenLibssl {
    fs::path dir;
    bool made = false;

    BrokenLibssl() {
        if (const char* given = std::getenv(kBrokenLibsslVariable)) {
            dir = given;
            return;
        }
        std::string pattern = (fs::temp_directory_path() / "ostrel-openssl-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        dir = pattern;
        made = true;
        std::ofstream(dir / "libssl.so.3") << "not a library\n";
        setenv(kBrokenLibsslVariable, dir.c_str(), 1);
    }
    ~BrokenLibssl() {
        if (made) {
            unsetenv(kBrokenLibsslVariable);
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    }
    BrokenLibssl(const BrokenLibssl&) = delete;
    BrokenLibssl& operator=(const BrokenLibssl&) = delete;
};

TEST_F(OpensslStubDeathTest, FirstCallWithoutALoadableLibraryEndsTheProgram) {
    // The copy finds a libssl.so.3 that is no library first.
    const BrokenLibssl broken;
    ASSERT_FALSE(broken.dir.empty()) << "no temporary folder";
    const char* before = std::getenv("LD_LIBRARY_PATH");
    const std::string kept = before != nullptr ? before : "";
    setenv("LD_LIBRARY_PATH", broken.dir.c_str(), 1);
    EXPECT_DEATH(first_openssl_call(), "ostrel-tray: cannot call OpenSSL's ERR_error_string_n: .*libssl\\.so\\.3");
    if (before != nullptr) {
        setenv("LD_LIBRARY_PATH", kept.c_str(), 1);
    } else {
        unsetenv("LD_LIBRARY_PATH");
    }
}

}  // namespace
}  // namespace ostrel::platform
