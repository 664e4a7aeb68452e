#include "core/proxy_list.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(ProxyList, PicksTheEntryForTheScheme) {
    const struct {
        std::string_view list;
        std::string_view scheme;
        std::string_view proxy;
    } cases[] = {
        {"proxy.corp:8080", "http", "http://proxy.corp:8080"},
        {"proxy.corp:8080", "https", "http://proxy.corp:8080"},
        {"http=web:80;https=secure:443", "http", "http://web:80"},
        {"http=web:80;https=secure:443", "https", "http://secure:443"},
        {"HTTPS=secure:443 http=web:80", "https", "http://secure:443"},
        // Only one scheme named: the other goes direct.
        {"http=web:80", "https", ""},
        {"ftp=files:21;socks=sock:1080", "http", "socks4://sock:1080"},
        {"http=web:80;socks=sock:1080", "http", "http://web:80"},
        {"http://web:3128", "http", "http://web:3128"},
        {"https=;http=web:80", "https", ""},
        {"", "http", ""},
        {" ; ", "http", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(proxy_for_scheme(c.list, c.scheme), c.proxy) << c.list << " / " << c.scheme;
}

TEST(ProxyList, BypassListInCurlForm) {
    const struct {
        std::string_view bypass;
        std::string_view no_proxy;
    } cases[] = {
        {"", ""},
        {"*", "*"},
        {"intranet;*.corp.example;.lab.example", "intranet,corp.example,lab.example"},
        {"10.*;192.168.*;172.16.*.*", "10.0.0.0/8,192.168.0.0/16,172.16.0.0/16"},
        {"127.0.0.1 ; localhost,[::1]", "127.0.0.1,localhost,[::1]"},
        {"http://host.example:8080", "host.example"},
        // Not expressible for curl: left out rather than widened.
        {"<local>;web*.example;10.*.1.*;300.*", ""},
        {"<local>;router.lan", "router.lan"},
    };
    for (const auto& c : cases) EXPECT_EQ(curl_no_proxy(c.bypass), c.no_proxy) << c.bypass;
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

TEST(ProxyList, UrlHostAsSerialised) {
    EXPECT_EQ(url_host("http://ostrel:4000/router/status"), "ostrel");
    EXPECT_EQ(url_host("https://user:pw@router.corp.example/x?y#z"), "router.corp.example");
    EXPECT_EQ(url_host("http://[::1]:8080/"), "[::1]");
    EXPECT_EQ(url_host("http://127.0.0.1/router/status"), "127.0.0.1");
    EXPECT_EQ(url_host("not a url"), "");
}

TEST(ProxyList, LocalBypassIsForNamesWithoutADotAndLoopback) {
    const struct {
        std::string_view bypass;
        std::string_view host;
        bool direct;
    } cases[] = {
        {"<local>", "ostrel", true},
        {"*.corp;<LOCAL>", "router-01", true},
        {"<local>", "localhost", true},
        {"<local>", "127.0.0.1", true},
        {"<local>", "127.255.3.4", true},
        {"<local>", "[::1]", true},
        {"<local>", "router.corp.example", false},
        {"<local>", "192.168.1.50", false},
        {"<local>", "10.0.0.1", false},
        {"<local>", "[fe80::1]", false},
        {"<local>", "xn--rter-lva", true},  // an IDN intranet name, as serialised
        {"<local>", "", false},
        // Without <local> nothing is bypassed here: the other entries go to curl.
        {"", "ostrel", false},
        {"ostrel;127.*", "ostrel", false},
        {"local", "ostrel", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bypassed_as_local(c.bypass, c.host), c.direct) << c.bypass << " / " << c.host;
}

}  // namespace
}  // namespace ostrel
