#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>

#include "platform/detail/win32_socket_ready.hpp"
#include "platform/wait_sources.hpp"
#else
#include <poll.h>
#include <unistd.h>

#include "platform/detail/posix_fd.hpp"
#include "platform/wait_sources.hpp"
#endif

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(WaitUntil, EndsWhenSignalledFromAnotherThread) {
    Signal done;
    const auto start = Clock::now();
    std::thread worker([&] {
        std::this_thread::sleep_for(50ms);
        done.set();
    });
    EXPECT_EQ(wait_until(&done, Clock::time_point::max()), WaitEnd::signalled);
    const auto elapsed = Clock::now() - start;
    worker.join();
    EXPECT_GE(elapsed, 45ms);
    EXPECT_LT(elapsed, 2s);
    // Once set, a signal stays set, until it is reset for the next use.
    EXPECT_EQ(wait_until(&done, Clock::now() + 10s), WaitEnd::signalled);
    done.reset();
    EXPECT_EQ(wait_until(&done, Clock::now() + 20ms), WaitEnd::deadline);
    done.reset();  // resetting an unset signal changes nothing
    EXPECT_EQ(wait_until(&done, Clock::now()), WaitEnd::deadline);
    std::thread again([&] { done.set(); });
    EXPECT_EQ(wait_until(&done, Clock::time_point::max()), WaitEnd::signalled);
    again.join();
}

TEST(WaitUntil, DeadlineWithAndWithoutASignal) {
    const struct {
        bool with_signal;
        bool set_before;
        std::chrono::milliseconds wait;
        WaitEnd end;
    } cases[] = {
        {false, false, 100ms, WaitEnd::deadline},
        {true, false, 100ms, WaitEnd::deadline},
        {true, true, 0ms, WaitEnd::signalled},  // a set signal wins over a passed deadline
        {false, false, 0ms, WaitEnd::deadline},
    };
    for (const auto& c : cases) {
        Signal signal;
        if (c.set_before) signal.set();
        const auto start = Clock::now();
        EXPECT_EQ(wait_until(c.with_signal ? &signal : nullptr, start + c.wait), c.end);
        const auto elapsed = Clock::now() - start;
        EXPECT_GE(elapsed, c.wait);
        EXPECT_LT(elapsed, c.wait + 1s);
    }
}

#ifndef _WIN32
// A pipe whose read end a wait watches; a byte ends the wait with `end`.
struct PipeSource final : WaitSource {
    explicit PipeSource(WaitEnd end_with) : end(end_with) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read_end.reset(fds[0]);
        write_end.reset(fds[1]);
    }
    Interest interest() override { return {read_end.get(), POLLIN, wake}; }
    std::optional<WaitEnd> dispatch(const Woken& woken) override {
        ++dispatches;
        seen = woken.revents;
        if (Clock::now() >= wake) wake = Clock::time_point::max();  // served: no busy loop
        if ((woken.revents & POLLIN) != 0) return end;
        return std::nullopt;
    }
    WaitEnd end;
    Fd read_end, write_end;
    Clock::time_point wake = Clock::time_point::max();
    int dispatches = 0;
    short seen = 0;  // what the last dispatch was told
};

TEST(WaitUntilPosix, SourcesAreServedDuringTheWaitAndCanEndIt) {
    PipeSource source(WaitEnd::quit);
    {
        const WaitSourceRegistration registered(source);
        std::thread writer([&] {
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(::write(source.write_end.get(), "x", 1), 1);
        });
        Signal never;
        EXPECT_EQ(wait_until(&never, Clock::now() + 10s), WaitEnd::quit);
        writer.join();
    }
    // Unregistered, the same ready descriptor no longer ends a wait.
    EXPECT_EQ(wait_until(nullptr, Clock::now() + 20ms), WaitEnd::deadline);
}

TEST(WaitUntilPosix, AWakeTimeDispatchesWithoutEndingTheWait) {
    PipeSource source(WaitEnd::quit);
    const WaitSourceRegistration registered(source);
    source.wake = Clock::now() + 30ms;
    const auto start = Clock::now();
    EXPECT_EQ(wait_until(nullptr, start + 200ms), WaitEnd::deadline);
    EXPECT_GE(Clock::now() - start, 200ms);
    // Served for its wake time only, not again at the deadline, which is not its own.
    EXPECT_EQ(source.dispatches, 1);
    EXPECT_EQ(source.seen, 0);
}

TEST(WaitUntilPosix, OnlyASourceWithSomethingToDoIsServed) {
    PipeSource idle(WaitEnd::quit);
    PipeSource busy(WaitEnd::taken_over);
    const WaitSourceRegistration first(idle);
    const WaitSourceRegistration second(busy);
    // Neither ready: the deadline passes without serving either.
    EXPECT_EQ(wait_until(nullptr, Clock::now() + 30ms), WaitEnd::deadline);
    EXPECT_EQ(idle.dispatches, 0);
    EXPECT_EQ(busy.dispatches, 0);

    // The ready one is served with what the wait saw of its descriptor.
    ASSERT_EQ(::write(busy.write_end.get(), "x", 1), 1);
    EXPECT_EQ(wait_until(nullptr, Clock::now() + 10s), WaitEnd::taken_over);
    EXPECT_EQ(busy.dispatches, 1);
    EXPECT_NE(busy.seen & POLLIN, 0);
    EXPECT_EQ(idle.dispatches, 0);
}
#endif

#ifdef _WIN32
// Each case runs on a thread of its own: a message queue belongs to a thread,
// and a quit stays queued once seen.
template <typename F>
void on_own_thread(F f) {
    std::thread t(f);
    t.join();
}

LRESULT CALLBACK set_signal_on_app(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_APP) {
        reinterpret_cast<Signal*>(GetWindowLongPtrW(window, GWLP_USERDATA))->set();
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

TEST(WaitUntilWindows, DispatchesWindowMessagesWhileWaiting) {
    on_own_thread([] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = set_signal_on_app;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ostrel-wait-test";
        ASSERT_NE(RegisterClassW(&wc), 0);
        HWND window =
            CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(window, nullptr);
        Signal done;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&done));
        std::thread poster([window] {
            std::this_thread::sleep_for(50ms);
            PostMessageW(window, WM_APP, 0, 0);
        });
        // Only the window procedure sets the signal.
        EXPECT_EQ(wait_until(&done, Clock::now() + 5s), WaitEnd::signalled);
        poster.join();
        DestroyWindow(window);
        UnregisterClassW(wc.lpszClassName, wc.hInstance);
    });
}

TEST(WaitUntilWindows, QuitFromAnotherThreadEndsThisAndEveryLaterWait) {
    on_own_thread([] {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
        const DWORD me = GetCurrentThreadId();
        std::thread poster([me] {
            std::this_thread::sleep_for(50ms);
            PostThreadMessageW(me, WM_QUIT, 0, 0);
        });
        Signal never;
        EXPECT_EQ(wait_until(&never, Clock::time_point::max()), WaitEnd::quit);
        poster.join();
        EXPECT_EQ(wait_until(&never, Clock::now() + 5s), WaitEnd::quit);
        EXPECT_EQ(wait_until(nullptr, Clock::now() + 5s), WaitEnd::quit);
    });
}

TEST(WaitUntilWindows, QuitPostedBeforeTheWait) {
    on_own_thread([] {
        PostQuitMessage(3);
        Signal done;
        done.set();
        EXPECT_EQ(wait_until(&done, Clock::now() + 5s), WaitEnd::quit);
        // The exit code that was asked for stays in the queue.
        MSG msg;
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
        EXPECT_EQ(msg.wParam, 3u);
    });
}

// An event whose setting ends the wait with `end`, as the hand-over of the watch does.
struct EventSource final : WaitSource {
    explicit EventSource(WaitEnd end_with) : end(end_with), event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~EventSource() override { CloseHandle(event); }
    Interest interest() override { return {event, Clock::time_point::max()}; }
    std::optional<WaitEnd> dispatch(const Woken&) override {
        ++dispatches;
        if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) return end;
        return std::nullopt;
    }
    WaitEnd end;
    HANDLE event;
    int dispatches = 0;
};

TEST(WaitUntilWindows, SourcesAreWatchedDuringTheWaitAndCanEndIt) {
    on_own_thread([] {
        EventSource source(WaitEnd::taken_over);
        {
            const WaitSourceRegistration registered(source);
            EXPECT_EQ(wait_until(nullptr, Clock::now() + 30ms), WaitEnd::deadline);
            std::thread setter([&] {
                std::this_thread::sleep_for(50ms);
                SetEvent(source.event);
            });
            Signal never;
            const auto start = Clock::now();
            EXPECT_EQ(wait_until(&never, Clock::time_point::max()), WaitEnd::taken_over);
            EXPECT_LT(Clock::now() - start, 2s);
            setter.join();
        }
        // Unregistered, the same set event no longer ends a wait.
        EXPECT_EQ(wait_until(nullptr, Clock::now() + 20ms), WaitEnd::deadline);
    });
}

// A socket's readiness as the watch reports it to curl: what WSAPoll says,
// and what the recorded network events say where WSAPoll says nothing.
TEST(WaitUntilWindows, AFailedConnectIsReportedAlsoWhereWSAPollMissesIt) {
    struct Case {
        const char* name;
        short revents;
        long events;
        int connect_error;
        bool in, out;
    };
    const Case cases[] = {
        {"refused, and WSAPoll silent (Windows 10 before 2004)", 0, FD_CONNECT, WSAECONNREFUSED, true, true},
        {"refused, as WSAPoll tells it from 2004", POLLHUP | POLLERR | POLLWRNORM, FD_CONNECT, WSAECONNREFUSED, true,
         true},
        {"connected", POLLWRNORM, FD_CONNECT | FD_WRITE, 0, false, true},
        {"connected, the record read already", POLLWRNORM, 0, 0, false, true},
        {"data to read", POLLRDNORM, FD_READ, 0, true, false},
        {"closed by the peer", 0, FD_CLOSE, 0, true, false},
        {"nothing", 0, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SocketWatch::Ready ready = socket_ready(7, c.revents, c.events, c.connect_error);
        EXPECT_EQ(ready.socket, 7u);
        EXPECT_EQ(ready.in, c.in);
        EXPECT_EQ(ready.out, c.out);
    }
}
#endif

}  // namespace
}  // namespace ostrel::platform
