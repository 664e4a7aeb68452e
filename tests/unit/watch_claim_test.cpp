#include "platform/watch_claim.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

// Asked from another thread: on Windows the thread that owns the mutex would
// simply be given it again.
bool running_seen_elsewhere(const std::string& folder) {
    const Result<bool> running = std::async(std::launch::async, [&] { return watcher_running(folder); }).get();
    EXPECT_TRUE(running.ok()) << (running.ok() ? "" : running.error().description);
    return running.ok() && running.value();
}

TEST(WatchClaim, IsSeenHeldWhileClaimedAndFreeBeforeAndAfter) {
#ifdef _WIN32
    const auto id = GetCurrentProcessId();
#else
    const auto id = getpid();
    ::unsetenv("XDG_RUNTIME_DIR");  // the lock beside the folder given, this test's own
#endif
    const fs::path dir = fs::temp_directory_path() / ("ostrel-claim-" + std::to_string(id));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string folder = dir.string();

    EXPECT_FALSE(running_seen_elsewhere(folder));  // never claimed: no lock file yet
    {
        auto claim = claim_watch(folder, std::chrono::seconds(5));
        ASSERT_TRUE(claim.ok()) << claim.error().description;
        EXPECT_TRUE(running_seen_elsewhere(folder));
        EXPECT_TRUE(running_seen_elsewhere(folder));  // asking took nothing from the holder
    }
    EXPECT_FALSE(running_seen_elsewhere(folder));  // let go, the lock file left behind
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace ostrel::platform
