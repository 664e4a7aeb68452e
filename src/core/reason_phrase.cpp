#include "core/reason_phrase.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace ostrel {

namespace {

// Sorted by code. Only codes that can reach the status judgement are listed:
// 1xx never ends a request and 2xx is a success.
constexpr std::array<std::pair<long, std::string_view>, 48> phrases{{
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

constexpr bool by_code(const std::pair<long, std::string_view>& a, const std::pair<long, std::string_view>& b) {
    return a.first < b.first;
}
static_assert(std::is_sorted(phrases.begin(), phrases.end(), by_code));

}  // namespace

std::string_view reason_phrase(long status) {
    // The classic algorithm, not the std::ranges object: under link-time
    // optimisation mingw's linker warns about that object's empty section.
    const auto it = std::lower_bound(phrases.begin(), phrases.end(), std::pair<long, std::string_view>{status, {}}, by_code);
    if (it != phrases.end() && it->first == status) return it->second;
    return "<unknown status code>";
}

}  // namespace ostrel
