// CPU cost of one whole poll: fetch_status through the real status client
// against a router on 127.0.0.1 that this benchmark serves itself (one kept
// connection, a fixed answer), then the composition of the tray's view and
// of the status card. The documents are those of scripts/measure-poll:
// 3 backends, and 10,000 backends (about 1.6 MB).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <variant>

#include "app/fetch_status.hpp"
#include "core/poll_view.hpp"
#include "core/status_card.hpp"
#include "measure_poll_document.hpp"
#include "platform/http.hpp"

namespace {

// Answers every request on every connection with the same response.
class LoopbackRouter {
public:
    // The whole response is built once, so serving a poll costs only sends. Content-Length marks
    // where the body ends, which lets the connection stay open for the next request.
    explicit LoopbackRouter(const std::string& body)
            : response_("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port is still zero here, so bind picks a free one; getsockname then writes it back
        // into address, where the url below takes it from. The thread starts last, once the socket
        // is listening.
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::perror("loopback router");
        url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        thread_ = std::thread([this] { serve(); });
    }
    LoopbackRouter(const LoopbackRouter&) = delete;
    LoopbackRouter& operator=(const LoopbackRouter&) = delete;
    // The order matters: shutdown makes the blocked accept fail, which ends serve and lets join
    // return. The descriptor is closed only after that, so serve never calls accept on a closed or
    // reused number.
    ~LoopbackRouter() {
        stopping_ = true;
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    const std::string& url() const { return url_; }

private:
    void serve() {
        while (!stopping_) {
            const int connection = accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            // Each connection gets its own thread, so a kept-alive one does not hold up accept.
            // These threads share response_ without a lock because nothing changes it after
            // construction.
            std::thread([this, connection] { answer(connection); }).detach();
        }
    }
    void answer(int connection) {
        std::string request;
        char buf[4096];
        for (;;) {
            const ssize_t n = recv(connection, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
            // A request head may arrive in pieces, so bytes gather until the blank line.
            // Everything gathered is then dropped: requests are taken to have no body, and two
            // arriving in one recv would get one response.
            if (request.find("\r\n\r\n") == std::string::npos) continue;
            request.clear();
            for (std::size_t sent = 0; sent < response_.size();) {
                // A large response can take several sends. MSG_NOSIGNAL turns a peer that has gone
                // into an error return instead of a SIGPIPE that would end the benchmark.
                const ssize_t m = send(connection, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
                if (m <= 0) break;
                sent += static_cast<std::size_t>(m);
            }
        }
        close(connection);
    }

    std::string response_;
    int listener_ = -1;
    std::string url_;
    // Written by the destroying thread while serve reads it, hence atomic.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The document, router and client are made outside the timed loop, so iterations share one client
// and set-up is not measured.
void BM_WholePoll(benchmark::State& state) {
    const std::string body = ostrel::bench::measure_poll_document(static_cast<int>(state.range(0)));
    LoopbackRouter router(body);
    auto client = ostrel::platform::create_http_client();
    if (!client.ok()) {
        state.SkipWithError(client.error().description.c_str());
        return;
    }
    for (auto _ : state) {
        const ostrel::PollOutcome outcome = ostrel::fetch_status(*client.value(), router.url());
        // A failed poll ends the run with its text, so its time is not mixed into the results.
        if (!std::holds_alternative<ostrel::RouterStatusDto>(outcome)) {
            state.SkipWithError(std::get<ostrel::PollFailure>(outcome).text.c_str());
            return;
        }
        benchmark::DoNotOptimize(ostrel::compose_view(router.url(), outcome));
        benchmark::DoNotOptimize(ostrel::compose_card(router.url(), outcome));
    }
    state.counters["body_bytes"] = static_cast<double>(body.size());
}
// Real time: much of a poll waits on the other threads.
BENCHMARK(BM_WholePoll)->Arg(3)->Arg(10000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
