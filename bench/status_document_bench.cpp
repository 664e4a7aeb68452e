/*
 * Times the status document reader on JSON bodies that are built before the timed loop, so making
 * them costs the figures nothing. One loop takes a new result from each read, the other reads
 * again and again into a single document, and both turn the bytes read into a throughput. The
 * 10,000-entry body goes through the default reader, the reusing one and the exact one, so their
 * times compare directly. A body the reader refuses ends the run with the reader's own message.
 */
#include "core/status_document.hpp"

#include <cstdint>
#include <string>
#include <variant>

#include <benchmark/benchmark.h>

#include "measure_poll_document.hpp"

namespace {

// About 1 MB: entries with the three fields, an escape in some urls and one
// unknown member of mixed content each, as a router with many backends sends.
std::string large_document(int entries) {
    std::string body = R"({"preferred_backend":"http://gpu-0001.lan:11434/v1","backends":[)";
    for (int i = 0; i < entries; ++i) {
        if (i > 0) body += ',';
        // Adding 100000 and dropping the leading 1 pads the number to five digits, so 42 becomes
        // 100042 and then "00042". This holds for entries below 100000 and keeps the names equally
        // long.
        const std::string n = std::to_string(100000 + i).substr(1);
        body += R"({"url":"http://gpu-)" + n + (i % 10 == 0 ? R"(.l\u0061n)" : ".lan") + R"(:11434/v1","healthy":)" +
                (i % 3 == 0 ? "false" : "true") + R"(,"active_requests":)" + std::to_string(i * 7919ULL) +
                R"(,"stats":{"ms":[12.5,-3e-1],"up":null}})";
    }
    body += "]}";
    return body;
}

// The reader is overloaded, so its name alone cannot be a template argument; this wrapper picks
// the overload that returns a new document or an error text.
std::variant<ostrel::RouterStatusDto, std::string> read_fresh(std::string_view text) {
    return ostrel::read_status_document(text);
}

template <auto read = &read_fresh>
void read_and_count(benchmark::State& state, const std::string& body) {
    for (auto _ : state) {
        // The result lives for one pass, so freeing its list and strings is timed along with the
        // read.
        auto result = read(body);
        if (!std::holds_alternative<ostrel::RouterStatusDto>(result)) {
            state.SkipWithError(std::get<std::string>(result).c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

void BM_ReadStatusDocument_10000Backends(benchmark::State& state) {
    const std::string body = large_document(10000);
    state.counters["body_bytes"] = static_cast<double>(body.size());
    read_and_count(state, body);
}
BENCHMARK(BM_ReadStatusDocument_10000Backends);

// Into the last poll's document, as the watch reads: no list or string made anew.
void read_in_place(benchmark::State& state, const std::string& body) {
    // Outside the loop on purpose: the first pass fills an empty document, later ones find the
    // previous pass's contents in it.
    ostrel::RouterStatusDto document;
    for (auto _ : state) {
        if (auto fault = ostrel::read_status_document(body, document)) {
            state.SkipWithError(fault->c_str());
            return;
        }
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

void BM_ReadStatusDocumentInPlace_10000Backends(benchmark::State& state) {
    read_in_place(state, large_document(10000));
}
BENCHMARK(BM_ReadStatusDocumentInPlace_10000Backends);

// The document that scripts/measure-poll serves.
void BM_ReadStatusDocumentInPlace_10000SpacedBackends(benchmark::State& state) {
    read_in_place(state, ostrel::bench::measure_poll_document(10000));
}
BENCHMARK(BM_ReadStatusDocumentInPlace_10000SpacedBackends);

// The same without the quick scan: what a document with a fault costs.
void BM_ReadStatusDocumentExactly_10000Backends(benchmark::State& state) {
    read_and_count<&ostrel::read_status_document_exactly>(state, large_document(10000));
}
BENCHMARK(BM_ReadStatusDocumentExactly_10000Backends);

// A small indented body with two members outside the three fields, "weight" and "uptime", where
// the fixed cost of a call weighs more than in the large ones.
void BM_ReadStatusDocument_3Backends(benchmark::State& state) {
    const std::string body = R"({
  "preferred_backend": "http://gpu-a:11434/v1",
  "backends": [
    {"url": "http://gpu-a:11434/v1", "healthy": true, "active_requests": 3, "weight": 2},
    {"url": "http://gpu-b:11434/v1", "healthy": true, "active_requests": 0},
    {"url": "http://10.0.0.7:8000", "healthy": false, "active_requests": 0}
  ],
  "uptime": 86400
})";
    read_and_count(state, body);
}
BENCHMARK(BM_ReadStatusDocument_3Backends);

}  // namespace

BENCHMARK_MAIN();
