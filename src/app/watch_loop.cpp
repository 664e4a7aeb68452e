#include "app/watch_loop.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/config.hpp"
#include "app/console.hpp"
#include "app/exit.hpp"
#include "app/fetch_status.hpp"
#include "app/tray.hpp"
#include "core/backend_notices.hpp"
#include "core/notices.hpp"
#include "core/one_watcher.hpp"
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
        case platform::WaitEnd::taken_over: throw EndAsked{true};
        case platform::WaitEnd::ended: throw EndAsked{false};
        case platform::WaitEnd::reload: throw ReloadAsked{};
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

// The address watched, whether notices are on and whether the icons are
// plain, as the file last gave them.
struct Watched {
    std::string router_url;
    bool notices_on = true;
    bool plain_icons = false;
};

// After another start asked for it: the file's address from now on, with a
// first line for it as after a start; a file that cannot be read keeps the
// old one, and says why.
void read_config_again(const std::string& config_path, Watched& watched, LogState& log, NoticeState& notices,
                       Tray& tray, BackendNoticeState& backend_notices) {
    auto read = read_config_file(config_path);
    if (auto* failure = std::get_if<ConfigReadFailure>(&read)) {
        print_err(config_not_read_again_line(failure->text + ": " + failure->description, watched.router_url));
        return;
    }
    const Config& config = std::get<Config>(read);
    for (const std::string& line : config.left_out_lines) print_err(line);
    // Another router has a health of its own to tell.
    if (config.router_url != watched.router_url) {
        notices = {};
        backend_notices = {};
    }
    watched = Watched{config.router_url, config.notices_on(), config.plain()};
    tray.set_plain_icons(watched.plain_icons);
    log = {};
    print_out(config_read_again_line(watched.router_url));
}

// The loop itself, from the icon on; ends only by unwinding.
[[noreturn]] void watch(platform::HttpClient& client, Watched watched, const std::string& config_path) {
    auto tray = ostrel::Tray::create(watched.router_url, watched.plain_icons);
    // So the log can be read without a console (a logon start has none).
    if (auto log_file = platform::log_file_path()) tray.open_on_double_click(*log_file);
    print_out("Watching Ostrel at " + mask_password(watched.router_url) + "\n");
    LogState log;
    NoticeState notices;
    BackendNoticeState backend_notices;
    // Kept from poll to poll, so that each poll reads into the last one's storage.
    PollOutcome outcome;
    PollReuse reuse;

    for (;;) {
        try {
            outcome = fetch_status(client, watched.router_url, std::move(outcome), reuse);
            LogStep step = log_step(log, watched.router_url, outcome);
            if (step.line) write_line(*step.line);
            log = std::move(step.next);

            tray.present(watched.router_url, outcome);

            // Counted from the end of the presentation, so a slow request never
            // shortens the pause.
            const auto next_poll = std::chrono::steady_clock::now() + pause_between_polls;
            // A down notice that the minute held back is shown as soon as it ends,
            // not at the next poll after it.
            const NoticeState router_before = notices;
            auto ask_again = watched.notices_on ? offer_notice(tray, notices, outcome, true) : std::nullopt;
            // A backend that went offline or came back, while the router's
            // own notice does not tell it. No console line for it.
            const bool quiet = !watched.notices_on || router_notice_covers(router_before, notices, outcome);
            if (auto notice =
                    backend_notice_after_poll(tray.history(), backend_notices, NoticeClock::now(), outcome, quiet)) {
                tray.notify(*notice);
            }
            while (ask_again && *ask_again < next_poll) {
                pause_until(*ask_again);
                ask_again = offer_notice(tray, notices, outcome, false);
            }
            pause_until(next_poll);
        } catch (const ReloadAsked&) {
            // The poll under way, if any, was for the old address: the next
            // one starts at once.
            read_config_again(config_path, watched, log, notices, tray, backend_notices);
        }
    }
}

// Ends this start with 0 once the running watcher has been asked to read the
// file again; returns when it had ended meanwhile.
void try_hand_over(const std::string& lock_folder, RunningWatcher running, const std::string& router_url) {
    if (!platform::ask_watcher(lock_folder, platform::WatcherRequest::reload).ok()) return;
    print_out(handed_over_line(router_url));
    // A background watcher's lines go to its log file.
    if (running == RunningWatcher::background) {
        if (auto log_file = platform::log_file_path()) print_out(watcher_log_line(*log_file));
    }
    throw ExitRequest{0};
}

// The session's claim of the watch, unless another watcher keeps it (then
// this start ends with 0, see try_hand_over).
std::unique_ptr<platform::WatchClaim> claim_or_hand_over(const std::string& lock_folder, bool background,
                                                         const std::string& router_url) {
    const auto give_up = std::chrono::steady_clock::now() + takeover_wait;
    for (;;) {
        const RunningWatcher running = platform::find_watcher(lock_folder);
        const StartStep step = start_step(running, background);
        if (step == StartStep::hand_over) {
            try_hand_over(lock_folder, running, router_url);
        } else {
            auto claim = platform::claim_watch(lock_folder, background, step == StartStep::take_over, takeover_wait);
            if (!claim.ok()) {
                fail_unrecoverable("Failed to take over from the running ostrel-tray", claim.error().description);
            }
            if (claim.value()) return std::move(claim.value());
        }
        // A watcher came or went between the look and the act: look again.
        if (std::chrono::steady_clock::now() >= give_up) {
            fail_unrecoverable("Failed to take over from the running ostrel-tray",
                               "it neither ended nor answered within 10 seconds");
        }
        (void)platform::wait_until(nullptr, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    }
}

}  // namespace

void end_running_watcher() {
    // Found where a start would look, without making the folder.
    const std::string lock_folder = config_folder_path();
    if (platform::find_watcher(lock_folder) == RunningWatcher::none) return;
    const auto ended = platform::ask_watcher(lock_folder, platform::WatcherRequest::end, takeover_wait);
    if (ended.ok()) {
        print_out(watcher_ended_line);
    } else if (platform::find_watcher(lock_folder) != RunningWatcher::none) {
        print_err(std::string(watcher_not_ended_text) + ": " + ended.error().description + "\n");
    }
}

void run_watch_loop(const Config& config, bool daemon) {
    const std::string config_path = get_config_path();
    const std::string lock_folder = get_config_folder();
    const bool background = daemon && platform::runs_without_terminal();
    for (const std::string& line : config.left_out_lines) print_err(line);

    auto client = platform::create_http_client();
    if (!client.ok()) fail_unrecoverable("Failed to create HTTP client", client.error().description);

    const auto claim = claim_or_hand_over(lock_folder, background, config.router_url);
    bool taken_over = true;
    try {
        watch(*client.value(), Watched{config.router_url, config.notices_on(), config.plain()}, config_path);
    } catch (const EndAsked& asked) {
        // The icon has left with the unwinding; the claim goes with this process.
        taken_over = asked.taken_over;
    }
    print_out(taken_over ? took_over_line : ended_by_uninstall_line);
    // Out before the claim goes and the new start shows its icon, unless the
    // console is stuck (a selection in it): the new start waits only so long.
    (void)platform::flush_console(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    throw ExitRequest{0};
}

}  // namespace ostrel
