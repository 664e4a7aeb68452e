#include "app/watch_loop.hpp"

#include <chrono>
#include <optional>

#include "app/config.hpp"
#include "app/console.hpp"
#include "app/exit.hpp"
#include "app/fetch_status.hpp"
#include "app/tray.hpp"
#include "core/notices.hpp"
#include "core/poll_view.hpp"
#include "core/shown_text.hpp"
#include "platform/http.hpp"
#include "platform/platform.hpp"
#include "platform/watch_claim.hpp"

namespace ostrel {

namespace {

constexpr auto pause_between_polls = std::chrono::seconds(2);
// How long a new start waits for the watcher it takes over from to end: the
// old one ends within a moment, a request under way included.
constexpr auto takeover_wait = std::chrono::seconds(10);

void write_line(const LogLine& line) {
    if (line.stream == LogStream::out) {
        print_out(line.text);
    } else {
        print_err(line.text);
    }
}

// The tray stays responsive meanwhile; a quit (menu, Ctrl+C) unwinds to main.
void pause_until(std::chrono::steady_clock::time_point deadline) {
    check_console();  // a console write that failed meanwhile ends the watch here
    for (;;) {
        switch (platform::wait_until(nullptr, deadline)) {
        case platform::WaitEnd::deadline: return;
        case platform::WaitEnd::quit: throw ExitRequest{0};
        case platform::WaitEnd::taken_over: throw TakenOver{};
        case platform::WaitEnd::signalled: break;  // nothing to signal here; keep waiting
        }
    }
}

// Shows the notice that the rule gives for the outcome on show now (after a
// poll, or when asked again); returns when to ask again while the minute
// holds a down notice back.
std::optional<std::chrono::steady_clock::time_point> offer_notice(Tray& tray, NoticeState& state,
                                                                  const PollOutcome& shown, bool after_poll) {
    const auto now = NoticeClock::now();
    NoticeStep step = after_poll ? notice_after_poll(state, now, shown) : notice_when_asked(state, now, shown);
    if (step.notice) tray.notify(*step.notice);
    state = step.next;
    return step.ask_again_at;
}

// The loop itself, from the icon on; ends only by unwinding.
[[noreturn]] void watch(platform::HttpClient& client, const std::string& router_url, bool notices_on) {
    auto tray = ostrel::Tray::create(router_url);
    // So the log can be read without a console (a logon start has none).
    if (auto log_file = platform::log_file_path()) tray.open_on_double_click(*log_file);
    print_out("Watching Ostrel at " + mask_password(router_url) + "\n");
    LogState log;
    NoticeState notices;

    for (;;) {
        const PollOutcome outcome = fetch_status(client, router_url);
        LogStep step = log_step(log, router_url, outcome);
        if (step.line) write_line(*step.line);
        log = std::move(step.next);

        tray.present(router_url, outcome);

        // Counted from the end of the presentation, so a slow request never
        // shortens the pause.
        const auto next_poll = std::chrono::steady_clock::now() + pause_between_polls;
        // A down notice that the minute held back is shown as soon as it ends,
        // not at the next poll after it.
        auto ask_again = notices_on ? offer_notice(tray, notices, outcome, true) : std::nullopt;
        while (ask_again && *ask_again < next_poll) {
            pause_until(*ask_again);
            ask_again = offer_notice(tray, notices, outcome, false);
        }
        pause_until(next_poll);
    }
}

}  // namespace

void run_watch_loop(const std::string& router_url, bool notices_on) {
    auto client = platform::create_http_client();
    if (!client.ok()) fail_unrecoverable("Failed to create HTTP client", client.error().description);

    // Any other watcher of this session ends before our icon appears.
    const auto claim = platform::claim_watch(get_config_folder(), takeover_wait);
    if (!claim.ok()) fail_unrecoverable("Failed to take over from the running ostrel-tray", claim.error().description);
    try {
        watch(*client.value(), router_url, notices_on);
    } catch (const TakenOver&) {
        // The icon has left with the unwinding; the claim goes with this process.
    }
    print_out("Another start of ostrel-tray took over; exiting.\n");
    // Out before the claim goes and the new start shows its icon, unless the
    // console is stuck (a selection in it): the new start waits only so long.
    (void)platform::flush_console(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    throw ExitRequest{0};
}

}  // namespace ostrel
