// fetch_probe <base-url>... [count] [--quit-after-ms N] [--pause-ms N]
// Creates one status client and polls `count` times (default 1), going round
// the base URLs in turn, printing each outcome as one record on standard output:
//   ok backends=N healthy=H [preferred=URL]
//   backend <healthy|unhealthy> <active_requests> <url>      (N lines)
// or
//   err <bytes>
//   <text>
// --quit-after-ms (Windows) posts WM_QUIT to the main thread after N ms, as
// the tray does; the probe then prints "exit <code>". --pause-ms sleeps that
// long between polls.
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "app/console.hpp"
#include "app/exit.hpp"
#include "app/fetch_status.hpp"
#include "platform/http.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::string record(const ostrel::PollOutcome& outcome) {
    if (const auto* failure = std::get_if<ostrel::PollFailure>(&outcome))
        return "err " + std::to_string(failure->text.size()) + "\n" + failure->text + "\n";
    const auto& status = std::get<ostrel::RouterStatusDto>(outcome);
    std::size_t healthy = 0;
    for (const auto& b : status.backends) healthy += b.healthy ? 1 : 0;
    std::string out = "ok backends=" + std::to_string(status.backends.size()) + " healthy=" + std::to_string(healthy);
    if (status.preferred_backend) out += " preferred=" + *status.preferred_backend;
    out += "\n";
    for (const auto& b : status.backends)
        out += std::string("backend ") + (b.healthy ? "healthy " : "unhealthy ") + std::to_string(b.active_requests) +
               " " + b.url + "\n";
    return out;
}

int run(int argc, char** argv) {
    std::vector<std::string_view> bases;
    long count = 1;
    long quit_after_ms = -1;
    long pause_ms = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--quit-after-ms" && i + 1 < argc) {
            quit_after_ms = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--pause-ms" && i + 1 < argc) {
            pause_ms = std::strtol(argv[++i], nullptr, 10);
        } else if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string_view::npos) {
            count = std::strtol(argv[i], nullptr, 10);
        } else {
            bases.push_back(arg);
        }
    }
    if (bases.empty() || count < 1) {
        ostrel::print_err("usage: fetch_probe <base-url>... [count] [--quit-after-ms N] [--pause-ms N]\n");
        return 2;
    }

    std::thread quitter;
    if (quit_after_ms >= 0) {
#ifdef _WIN32
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue must exist first
        quitter = std::thread([main_thread = GetCurrentThreadId(), quit_after_ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(quit_after_ms));
            PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
        });
#else
        ostrel::print_err("--quit-after-ms needs Windows\n");
        return 2;
#endif
    }

    int code = 0;
    {
        auto client = ostrel::platform::create_http_client();
        if (!client.ok()) {
            ostrel::print_err("creating the client failed: " + client.error().description + "\n");
            code = 101;
        }
        try {
            for (long i = 0; client.ok() && i < count; ++i) {
                if (i > 0 && pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
                ostrel::print_out(record(ostrel::fetch_status(*client.value(), bases[static_cast<std::size_t>(i) % bases.size()])));
            }
        } catch (const ostrel::ExitRequest& request) {
            ostrel::print_out("exit " + std::to_string(request.code) + "\n");
            code = request.code;
        }
    }
    if (quitter.joinable()) quitter.join();
    return code;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
