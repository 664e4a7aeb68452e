#include "app/watch_loop.hpp"

#include <chrono>

#include "app/exit.hpp"
#include "app/fetch_status.hpp"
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
    for (;;) {
        switch (platform::wait_until(nullptr, deadline)) {
        case platform::WaitEnd::deadline: return;
        case platform::WaitEnd::quit: throw ExitRequest{0};
        case platform::WaitEnd::signalled: break;  // nothing to signal here; keep waiting
        }
    }
}

}  // namespace

void run_watch_loop(const std::string& router_url) {
    platform::Error client_error;
    auto client = platform::create_http_client(client_error);
    if (!client) fail_unrecoverable("Failed to create HTTP client", client_error.description);

    auto tray = win_tray::Tray::create(router_url);
    print_out("Watching Ostrel at " + mask_password(router_url) + "\n");
    LogState log;

    for (;;) {
        const PollOutcome outcome = fetch_status(*client, router_url);
        LogStep step = log_step(log, router_url, outcome);
        if (step.line) write_line(*step.line);
        log = std::move(step.next);

        tray.present(router_url, outcome);

        // Counted from the end of the presentation, so a slow request never
        // shortens the pause.
        pause_until(std::chrono::steady_clock::now() + pause_between_polls);
    }
}

}  // namespace ostrel
