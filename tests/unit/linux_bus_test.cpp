// libsystemd loaded at run time: by name, only for a session bus that is
// there to open, and unloaded again with its last holder. Whether it is
// loaded is read from this process's own mappings.
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/detail/linux_bus.hpp"

namespace ostrel::platform {
namespace {

bool libsystemd_mapped() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/libsystemd.so.0") != std::string::npos) return true;
    }
    return false;
}

// The session bus's address for one case, the test's own environment after it.
class SessionAddress {
public:
    explicit SessionAddress(const char* address) {
        for (auto& [name, value] : saved_) {
            if (const char* v = std::getenv(name)) value = v;
        }
        ::unsetenv("XDG_RUNTIME_DIR");  // else sd-bus looks there for the bus
        if (address != nullptr) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }
    SessionAddress(const SessionAddress&) = delete;
    SessionAddress& operator=(const SessionAddress&) = delete;
    ~SessionAddress() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }

private:
    std::pair<const char*, std::optional<std::string>> saved_[2] = {{"DBUS_SESSION_BUS_ADDRESS", {}},
                                                                    {"XDG_RUNTIME_DIR", {}}};
};

TEST(LinuxSdBus, LoadsByNameAndUnloadsWithItsHolder) {
    struct Case {
        const char* soname;
        const char* error_names;  // nullptr: it loads
    };
    const Case cases[] = {
        {sd_bus_soname, nullptr},
        {"libostrel-absent.so.0", "libostrel-absent.so.0"},
        {"libc.so.6", "sd_bus_add_match"},  // a library without sd-bus
    };
    ASSERT_FALSE(libsystemd_mapped());  // the program is not linked against it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soname);
        {
            auto loaded = load_sd_bus(c.soname);
            ASSERT_EQ(loaded.ok(), c.error_names == nullptr);
            if (loaded.ok()) {
                EXPECT_TRUE(libsystemd_mapped());
            } else {
                EXPECT_NE(loaded.error().description.find(c.error_names), std::string::npos)
                    << loaded.error().description;
            }
        }
        EXPECT_FALSE(libsystemd_mapped());
    }
}

TEST(LinuxSessionBus, WithoutABusOrItsLibraryTheErrorTellsWhy) {
    struct Case {
        const char* address;
        const char* soname;
        std::string error_start;
    };
    const char* unreachable = "unix:path=/nonexistent/ostrel-no-bus";
    const Case cases[] = {
        // Not even loaded without an address.
        {nullptr, sd_bus_soname, "DBUS_SESSION_BUS_ADDRESS is not set"},
        {nullptr, "libostrel-absent.so.0", "DBUS_SESSION_BUS_ADDRESS is not set"},
        // dlerror()'s text, which names the library first.
        {unreachable, "libostrel-absent.so.0", "libostrel-absent.so.0: "},
        {unreachable, sd_bus_soname, "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address ? c.address : "no address") + ", " + c.soname);
        const SessionAddress session(c.address);
        const auto opened = open_session_bus(c.soname);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().description.substr(0, c.error_start.size()), c.error_start);
        EXPECT_FALSE(libsystemd_mapped());  // what was loaded for the attempt is unloaded again
    }
}

}  // namespace
}  // namespace ostrel::platform
