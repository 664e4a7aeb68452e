#include "app/watch_loop.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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

// The tray stays responsive meanwhile; a quit (menu, Ctrl+C) unwinds to
// main. Ends at the deadline, or sooner when a request has ended.
void wait_for_any(std::chrono::steady_clock::time_point deadline) {
    check_console();  // a console write that failed meanwhile ends the watch here
    switch (platform::wait_until(nullptr, deadline)) {
    case platform::WaitEnd::deadline:
    case platform::WaitEnd::signalled: return;
    case platform::WaitEnd::quit: throw ExitRequest{0};
    case platform::WaitEnd::taken_over: throw EndAsked{true};
    case platform::WaitEnd::ended: throw EndAsked{false};
    case platform::WaitEnd::reload: throw ReloadAsked{};
    }
}

// Shows the notice that the rule gives for the outcome on show now (after a
// poll, or when asked again); returns when to ask again while the minute
// holds a down notice back. `router_url` gives the hint its address; of
// several routers, `heading` names the one it is about.
std::optional<std::chrono::steady_clock::time_point> offer_notice(Tray& tray, NoticeState& state,
                                                                  const PollOutcome& shown, bool after_poll,
                                                                  std::string_view router_url,
                                                                  std::string_view heading) {
    const auto now = NoticeClock::now();
    NoticeStep step = after_poll ? notice_after_poll(state, now, shown, router_url)
                                 : notice_when_asked(state, now, shown, router_url);
    if (step.notice) {
        step.next = notice_fate(
            step.next, tray.notify(heading.empty() ? *step.notice : router_notice(std::move(*step.notice), heading)));
    }
    state = step.next;
    return step.ask_again_at;
}

// One router watched: its own client and connection, cycle, console state
// and notices.
struct RouterWatch {
    RouterEntry router;
    std::unique_ptr<platform::HttpClient> client;
    LogState log;
    NoticeState notices;
    BackendNoticeState backend_notices;
    // Kept from poll to poll, so that each poll reads into the last one's storage.
    PollOutcome outcome;
    PollReuse reuse;
    bool under_way = false;
    bool polled = false;                                             // an outcome is there to show
    std::chrono::steady_clock::time_point next_poll{};               // while none is under way; the first at once
    std::optional<std::chrono::steady_clock::time_point> ask_again;  // a down notice held back by the minute
};

// The tray's news of the notice last handed to it, for the router that sent
// it; one that can deliver again lets every router tell what it still has to.
void take_notice_news(Tray& tray, std::vector<RouterWatch>& routers, std::string& awaiting) {
    const auto news = tray.notice_news();
    for (RouterWatch& r : routers) {
        if (r.router.url == awaiting) r.notices = notice_fate(r.notices, news.fate);
        if (news.deliverable_again) r.notices = notice_deliverable_again(r.notices);
    }
    if (news.fate != NoticeFate::pending) awaiting.clear();
}

std::unique_ptr<platform::HttpClient> new_client() {
    auto client = platform::create_http_client();
    if (!client.ok()) fail_unrecoverable("Failed to create HTTP client", client.error().description);
    return std::move(client).value();
}

// What the file last gave: the routers, whether notices are on and whether
// the icons are plain.
struct Watched {
    std::vector<RouterWatch> routers;
    bool notices_on = true;
    bool plain_icons = false;
    // The router whose notice the tray's news is about: the last one handed
    // to it whose fate was not known then.
    std::string awaiting_news;

    std::vector<std::string> urls() const {
        std::vector<std::string> urls;
        for (const RouterWatch& r : routers) urls.push_back(r.router.url);
        return urls;
    }
};

// The routers of a configuration, `router_url` first; `kept` gives those
// already watched, whose state stays theirs (the first one's client, made
// before the claim, among them).
std::vector<RouterWatch> routers_of(const Config& config, std::vector<RouterWatch> kept) {
    std::vector<RouterEntry> entries{RouterEntry{config.router_url, {}}};
    entries.insert(entries.end(), config.routers.begin(), config.routers.end());
    std::vector<RouterWatch> routers;
    for (RouterEntry& entry : entries) {
        const auto same = std::find_if(kept.begin(), kept.end(),
                                       [&](const RouterWatch& r) { return r.client && r.router.url == entry.url; });
        if (same != kept.end()) {
            routers.push_back(std::move(*same));
            routers.back().router = std::move(entry);
        } else {
            routers.emplace_back().router = std::move(entry);
            routers.back().client = new_client();
        }
    }
    return routers;
}

// After another start asked for it: the file's routers from now on, with a
// first line for each as after a start; a router that stays keeps its
// history and notices; a file that cannot be read keeps the old ones, and
// says why.
void read_config_again(const std::string& config_path, Watched& watched, Tray& tray) {
    auto read = read_config_file(config_path);
    if (auto* failure = std::get_if<ConfigReadFailure>(&read)) {
        print_err(config_not_read_again_line(failure->text + ": " + failure->description, watched.urls()));
        return;
    }
    const Config& config = std::get<Config>(read);
    for (const std::string& line : config.left_out_lines) print_err(line);
    watched.routers = routers_of(config, std::move(watched.routers));
    watched.notices_on = config.notices_on();
    watched.plain_icons = config.plain();
    tray.set_plain_icons(watched.plain_icons);
    tray.keep_histories(watched.urls());
    // Each router polls again at once, and says how it is as after a start.
    for (RouterWatch& r : watched.routers) {
        r.client->cancel();
        r.under_way = false;
        r.next_poll = {};
        r.ask_again.reset();
        r.log = {};
    }
    print_out(config_read_again_line(watched.urls()));
}

// What a notice of `r` is headed with: of several routers, its name.
std::string notice_heading(const Watched& watched, const RouterWatch& r) {
    return watched.routers.size() == 1 ? std::string() : router_heading(r.router.url, r.router.name);
}

// Every router that has an outcome, as the tray shows them; `index` is
// set to the place of `polled` among them.
std::vector<RouterShown> routers_shown(const Watched& watched, const RouterWatch& polled, std::size_t& index) {
    std::vector<RouterShown> shown;
    for (const RouterWatch& r : watched.routers) {
        if (!r.polled) continue;
        if (&r == &polled) index = shown.size();
        shown.push_back({r.router.url, r.router.name, &r.outcome});
    }
    return shown;
}

// A poll's outcome told: the console line on a change, the tray, the notices.
void after_poll(RouterWatch& r, Watched& watched, Tray& tray) {
    LogStep step = log_step(r.log, r.router.url, r.outcome);
    if (step.line) write_line(*step.line);
    r.log = std::move(step.next);

    r.polled = true;
    if (watched.routers.size() == 1) {
        tray.present(r.router.url, r.outcome, r.reuse.unchanged);
    } else {
        std::size_t index = 0;
        const std::vector<RouterShown> shown = routers_shown(watched, r, index);
        tray.present(shown, index);
    }

    // Counted from the end of the presentation, so a slow request never
    // shortens the pause.
    r.next_poll = std::chrono::steady_clock::now() + pause_between_polls;
    // A down notice that the minute held back is shown as soon as it ends,
    // not at the next poll after it. Of several routers, each notice names its router.
    const bool notices_on = watched.notices_on;
    const std::string heading = notice_heading(watched, r);
    const NoticeState router_before = r.notices;
    take_notice_news(tray, watched.routers, watched.awaiting_news);
    r.ask_again = notices_on ? offer_notice(tray, r.notices, r.outcome, true, r.router.url, heading) : std::nullopt;
    if (r.notices.sending) watched.awaiting_news = r.router.url;
    // A backend that went offline or came back, while the router's own
    // notice does not tell it. No console line for it.
    const bool quiet = !notices_on || router_notice_covers(router_before, r.notices, r.outcome);
    if (auto notice = backend_notice_after_poll(tray.history(r.router.url), r.backend_notices, NoticeClock::now(),
                                                r.outcome, quiet)) {
        tray.notify(heading.empty() ? *notice : router_notice(std::move(*notice), heading));
    }
}

// The loop itself, from the icon on; ends only by unwinding. Every router
// polls on its own cycle, all in the one wait: a slow or dead router never
// delays another.
[[noreturn]] void watch(Watched watched, const std::string& config_path) {
    auto tray = ostrel::Tray::create(watched.routers.front().router.url, watched.plain_icons);
    // So the log can be read without a console (a logon start has none).
    if (auto log_file = platform::log_file_path()) tray.open_on_double_click(*log_file);
    for (const RouterWatch& r : watched.routers) print_out("Watching Ostrel at " + mask_password(r.router.url) + "\n");

    for (;;) {
        try {
            auto now = std::chrono::steady_clock::now();
            // Every poll that is due starts first, then every one that has
            // ended is told: a request may end while a later one starts (the
            // proxy lookup on Windows serves the wait).
            for (std::size_t i = 0; i < watched.routers.size(); ++i) {
                RouterWatch& r = watched.routers[i];
                if (r.under_way || r.next_poll > now) continue;
                r.ask_again.reset();  // the poll tells the state anew
                if (auto at_once = start_fetch(*r.client, r.router.url, r.reuse)) {
                    r.outcome = std::move(*at_once);
                    after_poll(r, watched, tray);
                } else {
                    r.under_way = true;
                }
            }
            for (std::size_t i = 0; i < watched.routers.size(); ++i) {
                RouterWatch& r = watched.routers[i];
                if (!r.under_way) continue;
                if (auto result = r.client->finished()) {
                    r.under_way = false;
                    r.outcome = finish_fetch(std::move(*result), std::move(r.outcome), r.reuse);
                    after_poll(r, watched, tray);
                }
            }
            now = std::chrono::steady_clock::now();
            auto wake = std::chrono::steady_clock::time_point::max();
            for (RouterWatch& r : watched.routers) {
                if (r.under_way) continue;
                if (r.ask_again && *r.ask_again <= now) {
                    const std::string heading = notice_heading(watched, r);
                    take_notice_news(tray, watched.routers, watched.awaiting_news);
                    r.ask_again = offer_notice(tray, r.notices, r.outcome, false, r.router.url, heading);
                    if (r.notices.sending) watched.awaiting_news = r.router.url;
                }
                if (r.ask_again && *r.ask_again >= r.next_poll) r.ask_again.reset();  // the next poll tells it
                wake = std::min({wake, r.next_poll, r.ask_again.value_or(wake)});
            }
            wait_for_any(wake);
        } catch (const ReloadAsked&) {
            // The polls under way, if any, went by the old file: the next ones
            // start at once.
            read_config_again(config_path, watched, tray);
        }
    }
}

// Ends this start with 0 once the running watcher has been asked to read the
// file again; returns when it had ended meanwhile.
void try_hand_over(const std::string& lock_folder, RunningWatcher running,
                   const std::vector<std::string>& router_urls) {
    if (!platform::ask_watcher(lock_folder, platform::WatcherRequest::reload).ok()) return;
    print_out(handed_over_line(router_urls));
    // A background watcher's lines go to its log file.
    if (running == RunningWatcher::background) {
        if (auto log_file = platform::log_file_path()) print_out(watcher_log_line(*log_file));
    }
    throw ExitRequest{0};
}

// The session's claim of the watch, unless another watcher keeps it (then
// this start ends with 0, see try_hand_over).
std::unique_ptr<platform::WatchClaim> claim_or_hand_over(const std::string& lock_folder, bool background,
                                                         const std::vector<std::string>& router_urls) {
    const auto give_up = std::chrono::steady_clock::now() + takeover_wait;
    for (;;) {
        const RunningWatcher running = platform::find_watcher(lock_folder);
        const StartStep step = start_step(running, background);
        if (step == StartStep::hand_over) {
            try_hand_over(lock_folder, running, router_urls);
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

    // The clients before the claim: one that cannot be made ends the start
    // before it takes the watch from another.
    Watched watched;
    watched.routers = routers_of(config, {});
    watched.notices_on = config.notices_on();
    watched.plain_icons = config.plain();

    const auto claim = claim_or_hand_over(lock_folder, background, watched.urls());
    bool taken_over = true;
    try {
        watch(std::move(watched), config_path);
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
