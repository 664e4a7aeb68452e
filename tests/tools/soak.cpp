// soak <iterations> <base-url>...
// One status client and one tray for the whole run: each iteration polls the
// next base URL in turn and presents the outcome, as the watch loop does but
// without the pause. Prints the resident memory (and on Windows the handle
// and GUI object counts) ten times along the way, then one summary line
//   summary iterations=N ok=K failed=F rss_warm=W rss_end=E rss_max=M [handles_warm=... ...]
// where "warm" is after the first tenth of the run, followed by one line per
// distinct outcome: "outcome <count> ok" or "outcome <count> <error text>".
// On Windows the handles are GetProcessHandleCount and the GDI and USER
// objects GetGuiResources, or counted from the tables where those give 0.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/console.hpp"
#include "app/exit.hpp"
#include "app/fetch_status.hpp"
#include "app/tray.hpp"
#include "platform/http.hpp"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#include <winternl.h>

#include "../support/win32_gui_counts.hpp"
#else
#include <fstream>
#endif

namespace {

struct Figures {
    std::uint64_t rss_kib = 0;
    unsigned long handles = 0;
    unsigned long gdi = 0;
    unsigned long user = 0;
};

#ifdef _WIN32
// Wine answers 0 to GetProcessHandleCount (and GetGuiResources, see
// win32_gui_counts.hpp), so there the kernel handles that
// GetHandleInformation accepts are counted.
unsigned long kernel_handle_probe() {
    unsigned long n = 0;
    for (std::uintptr_t v = 4; v < 0x10000; v += 4) {
        DWORD flags = 0;
        n += GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags) != FALSE;
    }
    return n;
}

#endif

Figures figures() {
    Figures f;
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        f.rss_kib = counters.WorkingSetSize / 1024;
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles)) f.handles = handles;
    if (f.handles == 0) f.handles = kernel_handle_probe();
    const auto counts = ostrel::test_support::gui_counts();
    f.gdi = static_cast<unsigned long>(counts.gdi);
    f.user = static_cast<unsigned long>(counts.user);
#else
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) f.rss_kib = std::strtoull(line.c_str() + 6, nullptr, 10);
#endif
    return f;
}

std::string describe(const Figures& f, std::string_view suffix) {
    std::string text = "rss" + std::string(suffix) + "=" + std::to_string(f.rss_kib);
#ifdef _WIN32
    text += " handles" + std::string(suffix) + "=" + std::to_string(f.handles);
    text += " gdi" + std::string(suffix) + "=" + std::to_string(f.gdi);
    text += " user" + std::string(suffix) + "=" + std::to_string(f.user);
#endif
    return text;
}

int run(int argc, char** argv) {
    const long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (argc < 3 || iterations < 10) {
        ostrel::print_err("usage: soak <iterations, at least 10> <base-url>...\n");
        return 2;
    }
    const std::vector<std::string> bases(argv + 2, argv + argc);

    auto client = ostrel::platform::create_http_client();
    if (!client.ok()) {
        ostrel::print_err("creating the client failed: " + client.error().description + "\n");
        return 101;
    }
    auto tray = ostrel::Tray::create(bases.front());

    std::map<std::string, long> outcomes;  // "" stands for OK
    long ok = 0;
    Figures warm, peak;
    const long step = iterations / 10;
    for (long i = 1; i <= iterations; ++i) {
        const std::string& base = bases[static_cast<std::size_t>(i - 1) % bases.size()];
        const ostrel::PollOutcome outcome = ostrel::fetch_status(*client.value(), base);
        if (const auto* failure = std::get_if<ostrel::PollFailure>(&outcome)) {
            ++outcomes[failure->text];
        } else {
            ++outcomes[""];
            ++ok;
        }
        tray.present(base, outcome);
        if (i % step == 0) {
            const Figures now = figures();
            peak.rss_kib = std::max(peak.rss_kib, now.rss_kib);
            ostrel::print_out("after " + std::to_string(i) + " " + describe(now, "") + "\n");
            // After the first line, so the console's writer thread (started
            // by it) stands in both the warm and the end figures.
            if (i == step) warm = figures();
        }
    }
    const Figures end = figures();
    peak.rss_kib = std::max(peak.rss_kib, end.rss_kib);

    std::string summary = "summary iterations=" + std::to_string(iterations) + " ok=" + std::to_string(ok) +
                          " failed=" + std::to_string(iterations - ok) + " " + describe(warm, "_warm") + " " +
                          describe(end, "_end") + " rss_max=" + std::to_string(peak.rss_kib) + "\n";
    for (const auto& [text, count] : outcomes)
        summary += "outcome " + std::to_string(count) + " " + (text.empty() ? "ok" : text) + "\n";
    ostrel::print_out(summary);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const ostrel::ExitRequest& request) {
        return request.code;
    }
}
