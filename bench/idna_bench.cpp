// CPU cost of the request URL's host-name step: an ASCII name (lower-cased
// only), an A-label that is decoded and checked, and international names
// that go through mapping, NFC, the checks and Punycode.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "core/idna.hpp"
#include "core/url.hpp"

namespace {

constexpr std::string_view hosts[] = {
    "Router.LAN",
    "xn--bcher-kva.de",
    "b\xC3\xBC" "cher.de",
    "\xE4\xBE\x8B\xE3\x81\x88.jp",
    "\xD7\x90\xD7\x91\xD7\x92.example",
};

void BM_DomainToAscii(benchmark::State& state) {
    const auto host = hosts[state.range(0)];
    for (auto _ : state) benchmark::DoNotOptimize(ostrel::idna::domain_to_ascii(host));
    state.SetLabel(std::string(host));
}
BENCHMARK(BM_DomainToAscii)->DenseRange(0, 4);

void BM_ParseRequestUrl(benchmark::State& state) {
    const std::string url = "http://" + std::string(hosts[state.range(0)]) + ":8080/router/status";
    for (auto _ : state) benchmark::DoNotOptimize(ostrel::parse_request_url(url));
}
BENCHMARK(BM_ParseRequestUrl)->Arg(0)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
