// The view of one poll and its console line, from a router address and an
// outcome built out of the input. Beyond not crashing:
// - the image is one of the three colours, filled evenly, red exactly when
//   there is no healthy backend, amber exactly when a healthy one is busy;
// - title and status item give the same counts; the menu is the status item
//   and "Quit Tray";
// - the tooltip holds the address and every backend line in document order,
//   or the failure text whole;
// - the console line comes on a change only: the same outcome twice never
//   writes a second line.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>

#include "core/poll_view.hpp"
#include "core/shown_text.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace ostrel;

PollOutcome make_outcome(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return in.ConsumeRandomLengthString(300);
    RouterStatusDto doc;
    const auto n = in.ConsumeIntegralInRange<std::size_t>(0, 12);
    for (std::size_t i = 0; i < n && in.remaining_bytes() > 0; ++i) {
        BackendStatusDto b;
        b.url = in.ConsumeRandomLengthString(60);
        b.healthy = in.ConsumeBool();
        // Mostly small counts, so that idle and busy both come up often.
        b.active_requests =
            in.ConsumeBool() ? in.ConsumeIntegral<std::uint64_t>() : in.ConsumeIntegralInRange<std::uint64_t>(0, 2);
        doc.backends.push_back(std::move(b));
    }
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: break;
    case 1: doc.preferred_backend = in.ConsumeRandomLengthString(60); break;
    default:
        if (!doc.backends.empty()) {
            doc.preferred_backend =
                doc.backends[in.ConsumeIntegralInRange<std::size_t>(0, doc.backends.size() - 1)].url;
        }
    }
    return doc;
}

void check_view(std::string_view url, const PollOutcome& outcome, const TrayView& view) {
    // The state's colour fills the icon's corner; the shape is drawn inside.
    const StateMark shown = view.image.state;
    const std::vector<std::uint8_t> pixels = draw_icon(view.image, icon_side);
    FUZZ_CHECK(pixels.size() == std::size_t{icon_side} * icon_side * 4);
    for (std::size_t i = 0; i < 4; ++i) FUZZ_CHECK(pixels[i] == state_mark(shown).rgba[i]);

    // The status item, the backends' greyed rows, then "Quit Tray".
    FUZZ_CHECK(view.menu.size() >= 2);
    FUZZ_CHECK((view.menu.back() == MenuItem{"Quit Tray", true, MenuAction::quit}));
    for (std::size_t i = 0; i + 1 < view.menu.size(); ++i) {
        FUZZ_CHECK(!view.menu[i].enabled && view.menu[i].action == MenuAction::none);
    }

    if (const auto* failure = std::get_if<PollFailure>(&outcome)) {
        const std::string* error = &failure->text;
        FUZZ_CHECK(shown == StateMark::offline);
        FUZZ_CHECK(view.menu.size() == 2);
        FUZZ_CHECK(view.title == "Ostrel (unreachable)");
        FUZZ_CHECK(view.menu[0].text == "Status: error");
        FUZZ_CHECK(view.tooltip == "\U0001F534 Cannot get status from " + mask_password(url) + "\n" + *error);
        return;
    }
    const auto& doc = std::get<RouterStatusDto>(outcome);
    const auto is_healthy = [](const BackendStatusDto& b) { return b.healthy; };
    const bool healthy = std::any_of(doc.backends.begin(), doc.backends.end(), is_healthy);
    const bool busy = std::any_of(doc.backends.begin(), doc.backends.end(),
                                  [](const auto& b) { return b.healthy && b.active_requests > 0; });
    FUZZ_CHECK(shown == (!healthy ? StateMark::offline : busy ? StateMark::busy : StateMark::online));

    FUZZ_CHECK(view.title.starts_with("Ostrel (") && view.title.ends_with(")"));
    const std::string counts = view.title.substr(8, view.title.size() - 9);
    FUZZ_CHECK(view.menu[0].text == "Status: " + counts + " online");
    const auto h = static_cast<std::size_t>(std::count_if(doc.backends.begin(), doc.backends.end(), is_healthy));
    FUZZ_CHECK(counts == std::to_string(h) + "/" + std::to_string(doc.backends.size()));

    // The address as shown: its password, if any, masked.
    const std::string head = "Router: " + mask_password(url) + "\nManaged LLM Endpoints:";
    FUZZ_CHECK(view.tooltip.starts_with(head));
    std::size_t at = head.size();
    for (const auto& b : doc.backends) {
        // A backend's password is masked like the router's.
        std::string line = "\n\u2022 " + mask_password(b.url) + (doc.preferred_backend == b.url ? " [Preferred]" : "") +
                           ": " + status_label(b.healthy, b.active_requests);
        at = view.tooltip.find(line, at);
        FUZZ_CHECK(at != std::string::npos);
        at += line.size();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string url = in.ConsumeRandomLengthString(80);
    const PollOutcome outcome = make_outcome(in);

    const TrayView view = compose_view(url, outcome);
    FUZZ_CHECK(compose_view(url, outcome) == view);
    check_view(url, outcome, view);

    // A run of outcomes through the console rule.
    LogState state;
    PollOutcome current = outcome;
    for (int cycle = 0; cycle < 4; ++cycle) {
        const LogStep step = log_step(state, url, current);
        const bool failed = std::holds_alternative<PollFailure>(current);
        if (step.line) {
            FUZZ_CHECK(step.line->stream == (failed ? LogStream::err : LogStream::out));
            FUZZ_CHECK(step.line->text.starts_with("Router [" + mask_password(url) + "] status "));
            FUZZ_CHECK(step.line->text.ends_with('\n'));
            FUZZ_CHECK(step.next.last_ok == (failed ? LastOutcome::failed : LastOutcome::ok));
            FUZZ_CHECK(step.next.last_error == (failed ? std::optional(std::get<PollFailure>(current).text) : std::nullopt));
        } else {
            FUZZ_CHECK(step.next == state);
            FUZZ_CHECK(state.last_ok != LastOutcome::none);
        }
        const LogStep repeat = log_step(step.next, url, current);
        FUZZ_CHECK(!repeat.line && repeat.next == step.next);
        state = step.next;
        if (in.remaining_bytes() == 0) break;
        current = make_outcome(in);
    }
    return 0;
}
