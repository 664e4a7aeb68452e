// CPU cost of one watch cycle's presentation: composing the view of a poll
// result and applying it through the platform's tray facility (on Linux the
// stand-in, so this measures the program's own share).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "app/tray.hpp"
#include "core/backend_history.hpp"
#include "core/poll_view.hpp"
#include "core/status_card.hpp"

namespace {

ostrel::PollOutcome typical_document(int backends) {
    ostrel::RouterStatusDto status;
    status.preferred_backend = "http://llm-0.lan:8000";
    for (int i = 0; i < backends; ++i) {
        status.backends.push_back(
            {"http://llm-" + std::to_string(i) + ".lan:8000", i % 3 != 2, static_cast<std::uint64_t>(i % 4)});
    }
    return status;
}

void BM_ComposeView(benchmark::State& state) {
    const ostrel::PollOutcome outcome = typical_document(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ostrel::compose_view("http://router.lan:8080", outcome));
}
BENCHMARK(BM_ComposeView)->Arg(0)->Arg(3)->Arg(50);

// The status card, composed on every poll whether or not it is open.
void BM_ComposeCard(benchmark::State& state) {
    const ostrel::PollOutcome outcome = typical_document(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ostrel::compose_card("http://router.lan:8080", outcome));
}
BENCHMARK(BM_ComposeCard)->Arg(0)->Arg(3)->Arg(50)->Arg(10000);

void BM_PresentCycle(benchmark::State& state) {
    auto tray = ostrel::Tray::create("http://router.lan:8080");
    const ostrel::PollOutcome ok = typical_document(static_cast<int>(state.range(0)));
    const ostrel::PollOutcome failed =
        std::string("error sending request for url (http://router.lan:8080/router/status)");
    bool flip = false;
    for (auto _ : state) {
        tray.present("http://router.lan:8080", flip ? failed : ok);
        flip = !flip;
    }
}
BENCHMARK(BM_PresentCycle)->Arg(3)->Arg(50)->Arg(10000);

// The backends' history of a steady poll (the same list as the last, matched
// entry by entry), and of one whose order changed (matched by address).
void BM_HistoryStep(benchmark::State& state) {
    const ostrel::PollOutcome outcome = typical_document(static_cast<int>(state.range(0)));
    const auto& status = std::get<ostrel::RouterStatusDto>(outcome);
    ostrel::RouterStatusDto reversed = status;
    std::reverse(reversed.backends.begin(), reversed.backends.end());
    const bool reorder = state.range(1) != 0;
    ostrel::BackendHistory history;
    ostrel::history_step(history, status, {});
    bool flip = false;
    for (auto _ : state) {
        ostrel::history_step(history, reorder && flip ? reversed : status, {});
        flip = !flip;
    }
}
BENCHMARK(BM_HistoryStep)->Args({10000, 0})->Args({10000, 1});

void BM_LogStep(benchmark::State& state) {
    const ostrel::PollOutcome ok = typical_document(3);
    ostrel::LogState log;
    for (auto _ : state) {
        ostrel::LogStep step = ostrel::log_step(log, "http://router.lan:8080", ok);
        benchmark::DoNotOptimize(step);
        log = std::move(step.next);
    }
}
BENCHMARK(BM_LogStep);

}  // namespace
BENCHMARK_MAIN();
