/*
 * Translates Windows proxy settings into curl's terms: proxy_for_scheme picks one proxy from a
 * list, and curl_no_proxy rewrites a bypass list entry by entry. "<local>" is dropped in that
 * rewriting, so bypassed_as_local answers for it separately, given a host in the form url_host
 * returns. The functions share no state. The pieces that split and url_host return are views, so
 * the text they were cut from must outlive them.
 */
#include "core/proxy_list.hpp"

#include <algorithm>
#include <vector>

#include "core/text.hpp"

namespace ostrel {

namespace {

// Separators in a row, or at either end, yield no empty pieces: "a;; b" gives "a" and "b". Callers
// that care about empty parts must count the separators themselves.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = text.find_first_not_of(separators, pos);
        if (start == std::string_view::npos) break;
        std::size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
        pos = end;
    }
    return parts;
}


// The length and digit checks run before stoi, which would throw on other input; three digits
// cannot overflow it.
bool is_octet(std::string_view s) {
    return !s.empty() && s.size() <= 3 && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; }) &&
           std::stoi(std::string(s)) <= 255;
}

// "host:port" as a curl proxy URL; a value that names its own scheme stays.
std::string as_proxy_url(std::string_view value, std::string_view scheme) {
    if (value.find("://") != std::string_view::npos) return std::string(value);
    std::string url(scheme);
    url.append("://").append(value);
    return url;
}

// "10.*" or "192.168.*.*" as CIDR ("10.0.0.0/8"); "" when not such a pattern.
std::string ipv4_wildcard_as_cidr(std::string_view entry) {
    const auto octets = split(entry, ".");
    // split drops empty parts, so the dots are counted as well: "10..*" gives two pieces but has
    // two dots, and is refused.
    if (octets.size() > 4 || std::ranges::count(entry, '.') + 1 != static_cast<long>(octets.size())) return "";
    std::size_t fixed = 0;
    while (fixed < octets.size() && is_octet(octets[fixed])) ++fixed;
    // At least one leading number and one "*" are needed; a plain address is no pattern.
    if (fixed == 0 || fixed == octets.size()) return "";
    for (std::size_t i = fixed; i < octets.size(); ++i)
        if (octets[i] != "*") return "";
    std::string cidr;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) cidr += '.';
        cidr += i < fixed ? std::string(octets[i]) : "0";
    }
    return cidr + "/" + std::to_string(8 * fixed);
}

// One bypass entry as curl understands it; "" when curl cannot express it.
std::string no_proxy_entry(std::string_view entry) {
    // Tested first, since a lone "*" would otherwise reach the wildcard conversion and be dropped.
    if (entry == "*") return "*";
    if (const auto scheme_end = entry.find("://"); scheme_end != std::string_view::npos)
        entry.remove_prefix(scheme_end + 3);
    if (entry.starts_with("*.")) entry.remove_prefix(2);
    else if (entry.starts_with(".")) entry.remove_prefix(1);
    // curl matches names only: a port would make the entry match nothing.
    if (const auto colon = entry.rfind(':');
        colon != std::string_view::npos && entry.find(':') == colon && !entry.starts_with('[')) {
        // Just a single colon marks a port: "host:8080" becomes "host", while "fe80::1" has
        // several and stays whole.
        entry = entry.substr(0, colon);
    }
    if (entry.empty()) return "";
    if (entry.find('*') != std::string_view::npos) return ipv4_wildcard_as_cidr(entry);
    if (entry.find_first_of("<>") != std::string_view::npos) return "";
    return std::string(entry);
}

}  // namespace

std::string proxy_for_scheme(std::string_view list, std::string_view scheme) {
    std::string_view for_all;
    std::string_view socks;
    for (const std::string_view entry : split(list, "; \t\r\n")) {
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos) {
            if (for_all.empty()) for_all = entry;
            continue;
        }
        const std::string_view name = entry.substr(0, eq);
        const std::string_view value = entry.substr(eq + 1);
        // An empty value counts as no entry, so "http=" still lets a fallback apply.
        if (value.empty()) continue;
        if (equals_ignoring_ascii_case(name, scheme)) return as_proxy_url(value, "http");
        if (equals_ignoring_ascii_case(name, "socks") && socks.empty()) socks = value;
    }
    if (!for_all.empty()) return as_proxy_url(for_all, "http");
    // Windows speaks SOCKS version 4 to a "socks=" proxy.
    if (!socks.empty()) return as_proxy_url(socks, "socks4");
    return "";
}

std::string curl_no_proxy(std::string_view bypass) {
    std::string list;
    for (const std::string_view entry : split(bypass, ";, \t\r\n")) {
        const std::string converted = no_proxy_entry(entry);
        if (converted.empty()) continue;
        if (!list.empty()) list += ',';
        list += converted;
    }
    return list;
}

std::string_view url_host(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // A bracketed address is taken up to its "]", because cutting at the first colon would leave
    // "[" of "[::1]:80".
    if (authority.starts_with('[')) return authority.substr(0, authority.find(']') + 1);
    return authority.substr(0, authority.find(':'));
}

bool bypassed_as_local(std::string_view bypass, std::string_view host) {
    const auto entries = split(bypass, ";, \t\r\n");
    if (std::ranges::none_of(entries, [](std::string_view entry) { return equals_ignoring_ascii_case(entry, "<local>"); })) return false;
    if (host.empty()) return false;
    // The bracketed loopback must be accepted here, as the last test turns away hosts that start
    // with a bracket.
    if (host == "[::1]" || equals_ignoring_ascii_case(host, "localhost")) return true;
    const auto octets = split(host, ".");
    if (octets.size() == 4 && std::ranges::all_of(octets, is_octet) && std::ranges::count(host, '.') == 3) {
        return octets[0] == "127";
    }
    // Other IPv6 literals have no dot either, but they are no intranet names.
    return !host.starts_with('[') && host.find('.') == std::string_view::npos;
}

}  // namespace ostrel
