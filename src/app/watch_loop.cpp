#include "app/watch_loop.hpp"

#include <chrono>
#include <optional>

#include "app/exit.hpp"
#include "app/fetch_status.hpp"
#include "core/notices.hpp"
#include "core/poll_view.hpp"
#include "core/shown_text.hpp"
#include "platform/http.hpp"
#include "platform/platform.hpp"
#include "win_tray.hpp"

namespace ostrel {

namespace {

constexpr auto pause_between_polls = std::chrono::seconds(2);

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
        case platform::WaitEnd::signalled: break;  // nothing to signal here; keep waiting
        }
    }
}

// Shows the notice that the rule gives for the outcome on show now; returns
// when to ask again while the quiet time holds a change back.
std::optional<std::chrono::steady_clock::time_point> offer_notice(win_tray::Tray& tray, NoticeState& state,
                                                                  const PollOutcome& shown) {
    NoticeStep step = notice_step(state, NoticeClock::now(), shown);
    if (step.notice) tray.notify(step.notice->title, step.notice->text);
    state = step.next;
    return step.ask_again_at;
}

}  // namespace

void run_watch_loop(const std::string& router_url, bool notices_on) {
    platform::Error client_error;
    auto client = platform::create_http_client(client_error);
    if (!client) fail_unrecoverable("Failed to create HTTP client", client_error.description);

    auto tray = win_tray::Tray::create(router_url);
    print_out("Watching Ostrel at " + mask_password(router_url) + "\n");
    LogState log;
    NoticeState notices;

    for (;;) {
        const PollOutcome outcome = fetch_status(*client, router_url);
        LogStep step = log_step(log, router_url, outcome);
        if (step.line) write_line(*step.line);
        log = std::move(step.next);

        tray.present(router_url, outcome);

        // Counted from the end of the presentation, so a slow request never
        // shortens the pause.
        const auto next_poll = std::chrono::steady_clock::now() + pause_between_polls;
        // A change that the quiet time held back is shown as soon as it ends,
        // not at the next poll after it.
        auto ask_again = notices_on ? offer_notice(tray, notices, outcome) : std::nullopt;
        while (ask_again && *ask_again < next_poll) {
            pause_until(*ask_again);
            ask_again = offer_notice(tray, notices, outcome);
        }
        pause_until(next_poll);
    }
}

}  // namespace ostrel
