// A failed call never reads as success: a code of 0 says what failed.
#include "core/os_error_text.hpp"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/os_error.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ostrel {
namespace {

TEST(OsErrorText, CodeAndMessageOrWhatFailed) {
    struct Case {
        unsigned long code;
        const char* system_message;
        const char* what_failed;
        const char* expected;
    };
    const Case cases[] = {
        {2, "The system cannot find the file specified.\r\n", "", "The system cannot find the file specified. (os error 2)"},
        {13, "Permission denied", "the file could not be opened", "Permission denied (os error 13)"},
        {1234567, "", "", "Unknown error (os error 1234567)"},
        {0, "The operation completed successfully.", "the notification area refused the icon",
         "the notification area refused the icon (no error code from the system)"},
        {0, "Success", "", "the operation failed (no error code from the system)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os_error_text(c.code, c.system_message, c.what_failed), c.expected) << c.code << " " << c.what_failed;
    }
}

// The platform's own text for the code the system gives on success, and for a real one.
TEST(OsError, ZeroNeverReadsAsSuccess) {
    EXPECT_EQ(platform::os_error(0, "the window was not made").description,
              "the window was not made (no error code from the system)");
    EXPECT_EQ(platform::os_error(0).description, "the operation failed (no error code from the system)");
#ifdef _WIN32
    SetLastError(0);
    EXPECT_EQ(platform::last_os_error("x").description, "x (no error code from the system)");
    const std::string real = platform::os_error(ERROR_FILE_NOT_FOUND).description;
#else
    errno = 0;
    EXPECT_EQ(platform::last_os_error("x").description, "x (no error code from the system)");
    const std::string real = platform::os_error(ENOENT).description;
#endif
    EXPECT_TRUE(real.ends_with(" (os error 2)")) << real;
    EXPECT_GT(real.size(), std::string(" (os error 2)").size()) << real;
}

}  // namespace
}  // namespace ostrel
