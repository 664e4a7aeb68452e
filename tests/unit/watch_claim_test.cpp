// The session's claim of the watch, through the real system objects: what
// other starts find, and how the holder's wait ends when they knock. Other
// starts are played by other threads (on Windows a mutex belongs to a thread;
// on Linux each look opens the lock file anew, as another process would).
#include "platform/watch_claim.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class WatchClaimTest : public testing::Test {
protected:
    void SetUp() override {
#ifndef _WIN32
        ::unsetenv("XDG_RUNTIME_DIR");  // the lock lies in this test's folder
#endif
        folder_ = (std::filesystem::temp_directory_path() /
                   ("ostrel-claim-" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count())))
                      .string();
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // What another start sees.
    RunningWatcher found() {
        return std::async(std::launch::async, [&] { return find_watcher(folder_); }).get();
    }
    Result<> asked(WatcherRequest request, std::chrono::milliseconds end_wait = 0ms) {
        return std::async(std::launch::async, [&] { return ask_watcher(folder_, request, end_wait); }).get();
    }
    std::unique_ptr<WatchClaim> claim(bool background) {
        auto claimed = claim_watch(folder_, background, false, 0ms);
        EXPECT_TRUE(claimed.ok());
        return claimed.ok() ? std::move(claimed.value()) : nullptr;
    }

    std::string folder_;
};

TEST_F(WatchClaimTest, TheHolderPublishesItsKindAndLetsGo) {
    EXPECT_EQ(found(), RunningWatcher::none);
    EXPECT_FALSE(asked(WatcherRequest::reload).ok());  // nobody to ask
    for (const bool background : {false, true}) {
        auto holder = claim(background);
        ASSERT_TRUE(holder);
        EXPECT_EQ(found(), background ? RunningWatcher::background : RunningWatcher::console);
        // A second claim that may not end it gets nothing: none may end a
        // background watcher, and only one that takes its place a console one.
        auto other = std::async(std::launch::async, [&] { return claim_watch(folder_, true, background, 5s); }).get();
        ASSERT_TRUE(other.ok());
        EXPECT_FALSE(other.value());
        holder.reset();
        EXPECT_EQ(found(), RunningWatcher::none);
    }
}

TEST_F(WatchClaimTest, AReloadEndsOneWaitAndAnEndEveryLaterOne) {
    auto holder = claim(true);
    ASSERT_TRUE(holder);
    ASSERT_TRUE(asked(WatcherRequest::reload).ok());
    EXPECT_EQ(wait_until(nullptr, Clock::now() + 10s), WaitEnd::reload);
    EXPECT_EQ(wait_until(nullptr, Clock::now() + 50ms), WaitEnd::deadline);  // told once

    // --uninstall waits until the holder has let go.
    auto ending = std::async(std::launch::async, [&] { return ask_watcher(folder_, WatcherRequest::end, 10s); });
    EXPECT_EQ(wait_until(nullptr, Clock::now() + 10s), WaitEnd::ended);
    EXPECT_EQ(wait_until(nullptr, Clock::now() + 10s), WaitEnd::ended);
    holder.reset();
    EXPECT_TRUE(ending.get().ok());
}

TEST_F(WatchClaimTest, ABackgroundStartTakesAConsoleWatchersPlaceOnly) {
    auto console = claim(false);
    ASSERT_TRUE(console);
    std::promise<bool> claimed;
    std::promise<void> looked;
    // The new holder's thread keeps it (a Windows mutex belongs to a thread)
    // until the test has looked at it from elsewhere.
    std::thread taking([&] {
        auto claim = claim_watch(folder_, true, true, 10s);
        claimed.set_value(claim.ok() && claim.value() != nullptr);
        looked.get_future().wait();
    });
    EXPECT_EQ(wait_until(nullptr, Clock::now() + 10s), WaitEnd::taken_over);
    console.reset();
    EXPECT_TRUE(claimed.get_future().get());
    EXPECT_EQ(found(), RunningWatcher::background);
    looked.set_value();
    taking.join();
}

TEST_F(WatchClaimTest, AnEndThatIsNotObeyedFailsInTime) {
    auto holder = claim(false);
    ASSERT_TRUE(holder);
    const auto ended = asked(WatcherRequest::end, 200ms);  // the holder never waits, so never lets go
    EXPECT_FALSE(ended.ok());
    EXPECT_NE(ended.error().description.find("did not end within"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::platform
