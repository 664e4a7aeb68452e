#include "app/fetch_status.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/exit.hpp"

namespace ostrel {
namespace {

using platform::HttpFailure;
using platform::HttpResult;

// Answers every request with one canned result and records the URLs asked for.
class CannedClient final : public platform::HttpClient {
public:
    explicit CannedClient(HttpResult result) : result_(std::move(result)) {}
    HttpResult get(const std::string& url) override {
        requested.push_back(url);
        HttpResult r = result_;
        if (r.url.empty()) r.url = url;
        return r;
    }
    std::vector<std::string> requested;

private:
    HttpResult result_;
};

HttpResult response(long status, std::string body, std::optional<std::string> content_type = "application/json") {
    HttpResult r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

HttpResult failure(HttpFailure phase, std::string url = "") {
    HttpResult r;
    r.failure = phase;
    r.url = std::move(url);
    return r;
}

std::string error_text(const PollOutcome& outcome) {
    const auto* failure = std::get_if<PollFailure>(&outcome);
    return failure != nullptr ? failure->text : "<a document>";
}

constexpr std::string_view base = "http://192.168.1.50:4000";
constexpr std::string_view request_url = "http://192.168.1.50:4000/router/status";
constexpr std::string_view one_backend =
    R"({"preferred_backend":"http://a:1","backends":[{"url":"http://a:1","healthy":true,"active_requests":3,"x":[{}]}]})";

TEST(FetchStatus, RequestUrlIsTheBaseWithThePathAppended) {
    const struct {
        std::string_view base;
        std::string_view requested;
    } cases[] = {
        {"http://192.168.1.50:4000", "http://192.168.1.50:4000/router/status"},
        {"http://192.168.1.50:4000/", "http://192.168.1.50:4000//router/status"},
        {"HTTPS://Router.LAN:443/api", "https://router.lan/api/router/status"},
    };
    for (const auto& c : cases) {
        CannedClient client(response(200, std::string(one_backend)));
        const PollOutcome outcome = fetch_status(client, c.base);
        EXPECT_TRUE(std::holds_alternative<RouterStatusDto>(outcome)) << error_text(outcome);
        ASSERT_EQ(client.requested.size(), 1u);
        EXPECT_EQ(client.requested[0], c.requested);
    }
}

TEST(FetchStatus, UnusableBaseFailsWithoutARequest) {
    const struct {
        std::string_view base;
        std::string_view text;
    } cases[] = {
        {"192.168.1.50:4000", "request failed: builder error"},
        {"", "request failed: builder error"},
        {"http://:4000", "request failed: builder error"},
        {"http://bad host:4000", "request failed: builder error"},
        {"router.local:4000", "request failed: builder error for url (router.local:4000/router/status)"},
        {"ftp://files.example", "request failed: builder error for url (ftp://files.example/router/status)"},
    };
    for (const auto& c : cases) {
        CannedClient client(response(200, std::string(one_backend)));
        EXPECT_EQ(error_text(fetch_status(client, c.base)), c.text) << c.base;
        EXPECT_TRUE(client.requested.empty()) << c.base;
    }
}

TEST(FetchStatus, TransportFailuresGiveThePhaseText) {
    const struct {
        HttpResult result;
        std::string_view text;
    } cases[] = {
        {failure(HttpFailure::sending), "request failed: error sending request for url (http://192.168.1.50:4000/router/status)"},
        // A failed redirect target is named in the serialised form.
        {failure(HttpFailure::sending, "http://OTHER:80/x"), "request failed: error sending request for url (http://other/x)"},
        {failure(HttpFailure::redirects, "http://192.168.1.50:4000/loop/10"),
         "request failed: error following redirect for url (http://192.168.1.50:4000/loop/10)"},
        {failure(HttpFailure::redirect_refused, "FTP://Files.Example"),
         "request failed: builder error for url (ftp://files.example/)"},
        // Read like a hand-written "user:password@host": more is hidden, never less.
        {failure(HttpFailure::redirect_refused, "mailto:ops@example.com"),
         "request failed: builder error for url (mailto:***@example.com)"},
        // A redirect target's own password is hidden too.
        {failure(HttpFailure::sending, "http://other:hunter2@10.0.0.2:80/x"),
         "request failed: error sending request for url (http://other:***@10.0.0.2/x)"},
        {failure(HttpFailure::body), "failed reading body: error decoding response body"},
    };
    for (const auto& c : cases) {
        CannedClient client(c.result);
        EXPECT_EQ(error_text(fetch_status(client, base)), c.text);
    }
}

TEST(FetchStatus, BodyFailureWinsOverTheStatus) {
    HttpResult r = response(500, "partial");
    r.failure = HttpFailure::body;
    CannedClient client(r);
    EXPECT_EQ(error_text(fetch_status(client, base)), "failed reading body: error decoding response body");
}

TEST(FetchStatus, QuitUnwindsWithExitCodeZero) {
    CannedClient client(failure(HttpFailure::quit));
    try {
        (void)fetch_status(client, base);
        FAIL() << "no ExitRequest";
    } catch (const ExitRequest& request) {
        EXPECT_EQ(request.code, 0);
    }
}

TEST(FetchStatus, AnotherStartsKnockDuringTheRequestUnwindsToTheWatchLoop) {
    CannedClient reload(failure(HttpFailure::reload));
    EXPECT_THROW((void)fetch_status(reload, base), ReloadAsked);
    for (const auto& [knock, taken_over] : {std::pair{HttpFailure::taken_over, true}, {HttpFailure::ended, false}}) {
        CannedClient client(failure(knock));
        try {
            (void)fetch_status(client, base);
            ADD_FAILURE() << "no EndAsked";
        } catch (const EndAsked& asked) {
            EXPECT_EQ(asked.taken_over, taken_over);
        }
    }
}

TEST(FetchStatus, SuccessStatusReadsTheDocument) {
    const RouterStatusDto expected{"http://a:1", {{"http://a:1", true, 3}}};
    const struct {
        HttpResult result;
    } cases[] = {
        {response(200, std::string(one_backend))},
        {response(299, std::string(one_backend))},
        {response(200, std::string(one_backend) + " \r\n\t")},
        {response(200, "\xEF\xBB\xBF" + std::string(one_backend), std::nullopt)},
    };
    for (const auto& c : cases) {
        CannedClient client(c.result);
        const PollOutcome outcome = fetch_status(client, base);
        ASSERT_TRUE(std::holds_alternative<RouterStatusDto>(outcome)) << error_text(outcome);
        EXPECT_EQ(std::get<RouterStatusDto>(outcome), expected);
    }
}

// A watch tells a poll that read the document before it again from one
// that did not: a failure between, or any field changed, is not the same.
TEST(FetchStatus, TellsAPollThatReadTheLastDocumentAgain) {
    const std::string a(one_backend);
    const std::string b = R"({"backends":[{"url":"http://a:1","healthy":false,"active_requests":3}]})";
    const std::string none = R"({"preferred_backend":null,"backends":[]})";
    const struct {
        HttpResult result;
        bool unchanged;
    } polls[] = {
        {response(200, a), false},    {response(200, a), true},    {failure(HttpFailure::sending), false},
        {response(200, a), false},    {response(200, a), true},    {response(503, a), false},
        {response(200, a), false},    {response(200, b), false},   {response(200, b), true},
        {response(200, none), false}, {response(200, none), true}, {response(200, "<html>"), false},
        {response(200, none), false},
    };
    PollOutcome last;
    PollReuse reuse;
    for (std::size_t i = 0; i < std::size(polls); ++i) {
        CannedClient client(polls[i].result);
        last = fetch_status(client, base, std::move(last), reuse);
        EXPECT_EQ(reuse.unchanged, polls[i].unchanged) << "poll " << i;
    }
}

TEST(FetchStatus, Utf16BodyWithByteOrderMarkAndNoCharset) {
    std::string body = "\xFF\xFE";
    for (const char c : std::string_view(R"({"backends":[]})")) {
        body += c;
        body += '\0';
    }
    CannedClient client(response(200, body, "application/json"));
    const PollOutcome outcome = fetch_status(client, base);
    ASSERT_TRUE(std::holds_alternative<RouterStatusDto>(outcome)) << error_text(outcome);
    EXPECT_EQ(std::get<RouterStatusDto>(outcome), RouterStatusDto{});
}

TEST(FetchStatus, ResponseTexts) {
    const std::string url(request_url);
    const std::string html = "<!DOCTYPE html>\n<html><head><title>Router</title></head>\n<body>" + std::string(80, 'x') +
                             "</body></html>\n";
    std::string multibyte;  // 150 characters of 1 to 4 bytes each
    for (int i = 0; i < 50; ++i) multibyte += "a\xC3\xA9\xF0\x9F\x98\x80";
    std::string first_100;
    for (int i = 0; i < 33; ++i) first_100 += "a\xC3\xA9\xF0\x9F\x98\x80";
    first_100 += "a";

    const struct {
        HttpResult result;
        std::string text;
    } cases[] = {
        {response(404, "Not found", "text/plain"), "HTTP 404 Not Found from " + url + " (Not found)"},
        {response(500, ""), "HTTP 500 Internal Server Error from " + url + " ()"},
        {response(300, std::string(one_backend)), "HTTP 300 Multiple Choices from " + url + " (" + std::string(one_backend.substr(0, 100)) + ")"},
        {response(306, "x"), "HTTP 306 <unknown status code> from " + url + " (x)"},
        {response(204, ""), "unexpected response from " + url + ": EOF while parsing a value at line 1 column 0 ()"},
        {response(200, ""), "unexpected response from " + url + ": EOF while parsing a value at line 1 column 0 ()"},
        {response(200, html, "text/html"),
         "unexpected response from " + url + ": expected value at line 1 column 1 (" + html.substr(0, 100) + ")"},
        {response(200, "{}"), "unexpected response from " + url + ": missing field `backends` at line 1 column 2 ({})"},
        {response(200, std::string(one_backend) + "x"),
         "unexpected response from " + url + ": trailing characters at line 1 column " +
             std::to_string(one_backend.size() + 1) + " (" +
             std::string(one_backend).substr(0, 100) + ")"},
        {response(404, multibyte, "text/plain; charset=utf-8"), "HTTP 404 Not Found from " + url + " (" + first_100 + ")"},
        // The charset names the encoding; malformed bytes become U+FFFD.
        {response(503, "caf\xE9 \x80", "text/plain; charset=windows-1252"),
         "HTTP 503 Service Unavailable from " + url + " (caf\xC3\xA9 \xE2\x82\xAC)"},
        {response(503, "caf\xE9", "text/plain"), "HTTP 503 Service Unavailable from " + url + " (caf\xEF\xBF\xBD)"},
    };
    for (const auto& c : cases) {
        CannedClient client(c.result);
        EXPECT_EQ(error_text(fetch_status(client, base)), c.text) << c.result.status;
    }
}

TEST(FetchStatus, ResponseTextsQuoteTheRequestUrlAsFormed) {
    // Table A texts use the serialised URL, the response texts the one formed from the base.
    CannedClient client(response(404, ""));
    EXPECT_EQ(error_text(fetch_status(client, "http://Router.LAN:80")),
              "HTTP 404 Not Found from http://Router.LAN:80/router/status ()");
    CannedClient failing(failure(HttpFailure::sending));
    EXPECT_EQ(error_text(fetch_status(failing, "http://Router.LAN:80")),
              "request failed: error sending request for url (http://router.lan/router/status)");
}

}  // namespace
}  // namespace ostrel
