// The WHATWG basic URL parser for an absolute URL without a base, and the URL
// serialiser. Validation errors that do not stop the parse are not tracked:
// only the outcome matters here.
#include "core/url.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/idna.hpp"
#include "core/text.hpp"

namespace ostrel {
namespace {

constexpr char32_t end_of_input = 0xFFFFFFFF;  // outside Unicode

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned hex_value(char32_t c) {
    if (is_digit(c)) return c - '0';
    // Setting bit 0x20 folds upper case to lower: 'F' (0x46) becomes 'f' (0x66), which gives 15.
    // The argument must have passed is_hex, as it has at each call here.
    return (c | 0x20) - 'a' + 10;
}

// The parts are views into s, so its text must outlive them. There is at least one part, and a
// separator at the end leaves an empty last one: "a.b." gives "a", "b" and "".
std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = s.find(separator);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

// ---- Percent-encoding --------------------------------------------------------

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_encode_set(unsigned char b, EncodeSet set) {
    // Controls, DEL and the bytes of non-ASCII characters belong to each set, so the lists below
    // name printable ASCII alone.
    if (b < 0x20 || b > 0x7E) return true;
    const auto any_of = [b](std::string_view chars) { return chars.find(static_cast<char>(b)) != std::string_view::npos; };
    switch (set) {
    case EncodeSet::c0_control: return false;
    case EncodeSet::fragment: return any_of(" \"<>`");
    case EncodeSet::query: return any_of(" \"#<>");
    case EncodeSet::special_query: return any_of(" \"#<>'");
    case EncodeSet::path: return any_of(" \"#<>?^`{}");
    case EncodeSet::userinfo: return any_of(" \"#<>?`{}/:;=@[\\]^|");
    }
    return true;
}

// Appends UTF-8 `bytes`, each byte in `set` as %XX.
void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (in_encode_set(b, set)) {
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 0xF];
        } else {
            out += ch;
        }
    }
}

// Encodes the UTF-8 bytes of c one by one: U+00E9 becomes %C3%A9.
void append_encoded(std::string& out, char32_t c, EncodeSet set) {
    std::string bytes;
    append_utf8(bytes, c);
    append_encoded(out, bytes, set);
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must exist and be hex, else the % is kept as it is: "%41" becomes "A", while
        // "%4g" and a final "%4" stay. The decoded bytes need not be valid UTF-8, which is why
        // parse_host repairs them.
        if (s[i] == '%' && i + 2 < s.size() && is_hex(static_cast<unsigned char>(s[i + 1])) &&
            is_hex(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(hex_value(static_cast<unsigned char>(s[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(s[i + 2])));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// ---- Hosts -------------------------------------------------------------------

bool is_forbidden_host_byte(unsigned char b) {
    return b == 0 || std::string_view("\t\n\r #/:<>?@[\\]^|").find(static_cast<char>(b)) !=
                         std::string_view::npos;
}

// Stricter than the test for opaque hosts: a % may stay in one of those, but a domain has been
// percent-decoded by now, so one left over is refused.
bool is_forbidden_domain_byte(unsigned char b) {
    return is_forbidden_host_byte(b) || b <= 0x1F || b == '%' || b == 0x7F;
}

// IPv4 numbers only need to be told apart up to "too large", so they saturate.
constexpr std::uint64_t ipv4_number_cap = std::uint64_t{1} << 40;

// The prefix picks the radix: "0x1F" is 31, "017" is 15 and "17" is 17. A bare "0x" has no digits
// left after the prefix and counts as 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    unsigned radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (!is_hex(c)) return std::nullopt;
        const unsigned digit = hex_value(c);
        if (digit >= radix) return std::nullopt;
        // Cannot overflow: value is at most 2^40 before this step, and sixteen times that plus 15
        // fits in 64 bits.
        value = value * radix + digit;
        // The cap lies above 2^32, the largest bound that parse_ipv4 tests against, so a capped
        // number still fails there.
        if (value > ipv4_number_cap) value = ipv4_number_cap;
    }
    return value;
}

// Decides whether parse_host must read a domain as IPv4. Just the last label counts, after one
// empty label from a trailing dot is set aside.
bool ends_in_number(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // Needed beside parse_ipv4_number: "09" is all digits but no octal number. It still counts as
    // a number here, so that parse_ipv4 then refuses the host instead of letting it pass as a
    // name.
    bool all_digits = !last.empty();
    for (const char c : last) all_digits = all_digits && is_digit(static_cast<unsigned char>(c));
    return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
    auto parts = split(s, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    // Each number but the last stands for one byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // The last number fills the bytes that the others leave. With two parts it must be below 2^24,
    // so "1.256" is accepted and gives the bytes 1, 0, 1 and 0.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out += '.';
    }
    return out;
}

using Ipv6Address = std::array<std::uint16_t, 8>;

// Reads the text between the brackets into eight pieces, in order from the left. Pieces that
// follow a "::" are stored right behind it at first and moved to the end once their number is
// known.
std::optional<Ipv6Address> parse_ipv6(std::string_view s) {
    Ipv6Address address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // Gives end_of_input past the end, so looking one ahead needs no bounds test.
    const auto at = [&](std::size_t i) -> char32_t {
        return i < s.size() ? static_cast<unsigned char>(s[i]) : end_of_input;
    };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        // The "::" takes up one piece at least, so piece steps over it; compress marks the index
        // where the pieces after it begin.
        compress = ++piece;
    }
    while (at(p) != end_of_input) {
        if (piece == 8) return std::nullopt;
        // The single colon behind a piece is consumed further down, so a colon met here is the
        // second of a "::". Another such pair is refused, as the length of either gap would be
        // open.
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Stops after four digits; a fifth is then neither a colon nor the end and fails below.
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) return std::nullopt;
            // The digits were read as hex; goes back to read them again as decimal.
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != end_of_input) {
                if (numbers_seen > 0) {
                    if (at(p) != '.' || numbers_seen >= 4) return std::nullopt;
                    ++p;
                }
                if (!is_digit(at(p))) return std::nullopt;
                std::optional<unsigned> v4_piece;
                while (is_digit(at(p))) {
                    const unsigned number = at(p) - '0';
                    // An empty v4_piece tells a first digit from a later one. A zero followed by
                    // another digit is refused, so "0" passes and "04" does not.
                    if (!v4_piece) v4_piece = number;
                    else if (*v4_piece == 0) return std::nullopt;
                    else v4_piece = *v4_piece * 10 + number;
                    if (*v4_piece > 255) return std::nullopt;
                    ++p;
                }
                // Two numbers share a piece: 192 and then 168 give 192 * 256 + 168, or 0xC0A8.
                // That is why piece moves on after the second and the fourth.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            // The IPv4 part has stored its own pieces and reached the end, so the store at the
            // foot of the loop must be skipped.
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon at the end, as in "1:", is refused; in "1::" the second colon is
            // still to come.
            if (at(p) == end_of_input) return std::nullopt;
        } else if (at(p) != end_of_input) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces behind "::" to the end, last one first. For "1::2", compress is 2 and
        // piece is 3, so one swap carries the 2 from index 2 to index 7 and leaves zeros between.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        // Without "::" all eight pieces must be written out.
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
    // The first longest run of two or more zero pieces becomes "::".
    std::optional<std::size_t> compress;
    // Starts at 1 so that a lone zero piece is written as 0; the strict comparison below keeps the
    // first of two equal runs.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t run = 0;
        while (i + run < 8 && address[i + run] == 0) ++run;
        if (run > best) {
            best = run;
            compress = i;
        }
        i += run == 0 ? 1 : run;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (compress == i) {
            // The piece before has written its own colon, so one more completes "::"; at index 0
            // there is none before.
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned nibble = (address[i] >> shift) & 0xF;
            // Drops leading zeros but not the last digit, so that a zero piece outside the run
            // still prints as 0.
            if (leading && nibble == 0 && shift != 0) continue;
            leading = false;
            out += digits[nibble];
        }
        if (i != 7) out += ':';
    }
    return out;
}

// Hosts of schemes that are not special are neither decoded, lowercased nor checked as IPv4: their
// text stays, with controls and non-ASCII bytes percent-encoded.
std::optional<std::string> parse_opaque_host(std::string_view input) {
    for (const char c : input) {
        if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return std::nullopt;
    }
    std::string out;
    append_encoded(out, input, EncodeSet::c0_control);
    return out;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    auto result = idna::domain_to_ascii(domain);
    if (!result || result->empty()) return std::nullopt;
    // Tests the converted name rather than the input, since the mapping may itself produce a
    // forbidden byte.
    for (const char c : *result) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 || is_forbidden_domain_byte(b)) return std::nullopt;
    }
    return result;
}

// Takes the host without port or credentials. Brackets mean IPv6 whatever the scheme, so they are
// looked at before opaque.
std::optional<std::string> parse_host(std::string_view input, bool opaque) {
    if (input.starts_with('[')) {
        if (input.size() < 2 || !input.ends_with(']')) return std::nullopt;
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return "[" + serialize_ipv6(*address) + "]";
    }
    if (opaque) return parse_opaque_host(input);
    // The order matters: an escape may hide part of a UTF-8 sequence or a digit, so decoding and
    // repair come before the conversion, and the number test sees its result.
    const auto ascii = domain_to_ascii(utf8_lossy(percent_decode(input)));
    if (!ascii) return std::nullopt;
    // Once the last label is a number there is no way back to a name: "1.2.3.4.5" fails in
    // parse_ipv4 and with it the host.
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// ---- The URL record and its parser -------------------------------------------

struct UrlRecord {
    std::string scheme;
    std::string username;
    std::string password;
    // Absent and empty differ: serialize writes "//" for an empty host, as in a file URL, and
    // leaves it out for an absent one.
    std::optional<std::string> host;  // serialised
    // Absent when none was given or when it is the scheme's default.
    std::optional<std::uint16_t> port;
    bool opaque_path = false;        // then `path` holds exactly one item
    // Segments without their slashes, percent-encoded already. An empty last segment stands for a
    // trailing slash.
    std::vector<std::string> path;
    // Present but empty after a bare "?", which serialize then writes back; the fragment works
    // likewise with "#".
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
           scheme == "wss";
}

namespace {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

// The path state keeps a % as it is, so an escaped dot arrives here still escaped and has to be
// matched in that form.
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
           equals_ignoring_ascii_case(s, "%2e%2e");
}

void shorten_path(UrlRecord& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
    if (!url.path.empty()) url.path.pop_back();
}

// Counts the bytes that are not continuation bytes, which in valid UTF-8 is one for each code
// point.
std::size_t code_point_count(std::string_view utf8) {
    std::size_t count = 0;
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
std::u32string preprocess(std::string_view url) {
    // next_code_point needs valid UTF-8, so the repair comes first. Working in whole code points
    // then lets parse_url step back by characters, not bytes.
    const std::string text = utf8_lossy(url);
    std::u32string code_points;
    for (std::size_t pos = 0; pos < text.size();) code_points += next_code_point(text, pos);
    std::size_t first = 0, last = code_points.size();
    while (first < last && code_points[first] <= 0x20) ++first;
    while (last > first && code_points[last - 1] <= 0x20) --last;
    std::u32string out;
    for (std::size_t i = first; i < last; ++i) {
        const char32_t c = code_points[i];
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

// What parse_url expects at the current code point. A URL passes through the parts it has in the
// order listed, from scheme to fragment, with file URLs and opaque paths on branches of their own.
enum class State {
    scheme_start,
    scheme,
    special_authority_slashes,
    path_or_authority,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// A state machine that looks at one code point a round. The loop adds 1 to pointer after each
// round, so a state that leaves c to its successor steps back by 1 first. Expects input from
// preprocess and gives nullopt as soon as the text cannot be a URL.
std::optional<UrlRecord> parse_url(std::u32string_view input) {
    UrlRecord url;
    State state = State::scheme_start;
    // Text of the part being read; a state that finishes a part empties it, except where the next
    // state is to take it over.
    std::string buffer;
    bool special = false;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    // Outlives a single "@", so that after a second one the text still goes to the password if a
    // colon came before.
    bool password_token_seen = false;
    const auto length = static_cast<std::ptrdiff_t>(input.size());
    const auto at = [&](std::ptrdiff_t i) { return i >= 0 && i < length ? input[i] : end_of_input; };

    // Runs one round beyond the last code point, with c as end_of_input, so that the state then
    // open can finish its part.
    for (std::ptrdiff_t pointer = 0;; ++pointer) {
        const char32_t c = at(pointer);
        // In special schemes a backslash counts as a slash.
        const bool slash = c == '/' || (special && c == '\\');
        const bool ends_authority = c == end_of_input || slash || c == '?' || c == '#';

        switch (state) {
        case State::scheme_start:
            // Without a base, input without a scheme is no URL.
            if (!is_alpha(c)) return std::nullopt;
            buffer += ascii_lower(static_cast<char>(c));
            state = State::scheme;
            break;

        case State::scheme:
            if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                buffer += ascii_lower(static_cast<char>(c));
            } else if (c == ':') {
                url.scheme = std::move(buffer);
                // A moved-from string has no certain content, so it is emptied before the next
                // part uses it.
                buffer.clear();
                special = is_special_scheme(url.scheme);
                if (url.scheme == "file") {
                    state = State::file;
                } else if (special) {
                    state = State::special_authority_slashes;
                } else if (at(pointer + 1) == '/') {
                    state = State::path_or_authority;
                    ++pointer;
                } else {
                    url.opaque_path = true;
                    // The one item that the opaque_path state appends to and serialize reads
                    // through front().
                    url.path.emplace_back();
                    state = State::opaque_path;
                }
            } else {
                return std::nullopt;
            }
            break;

        case State::special_authority_slashes:
            state = State::special_authority_ignore_slashes;
            if (c == '/' && at(pointer + 1) == '/') ++pointer;
            else --pointer;
            break;

        case State::path_or_authority:
            if (c == '/') {
                state = State::authority;
            } else {
                state = State::path;
                --pointer;
            }
            break;

        case State::special_authority_ignore_slashes:
            if (c != '/' && c != '\\') {
                state = State::authority;
                --pointer;
            }
            break;

        case State::authority:
            // Text up to an "@" is credentials. A later "@" shows that the one before belonged to
            // them too, so it is put back encoded: "a@b@h" gives the user name "a%40b".
            if (c == '@') {
                if (at_sign_seen) buffer.insert(0, "%40");
                at_sign_seen = true;
                for (const char b : buffer) {
                    // The first colon parts user name from password; further ones are encoded into
                    // the password as %3A.
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_encoded(password_token_seen ? url.password : url.username, std::string_view(&b, 1),
                                   EncodeSet::userinfo);
                }
                buffer.clear();
            } else if (ends_authority) {
                // Credentials with nothing behind the "@" leave no host.
                if (at_sign_seen && buffer.empty()) return std::nullopt;
                // Read the same text again, as the host.
                pointer -= static_cast<std::ptrdiff_t>(code_point_count(buffer)) + 1;
                // pointer now stands one before the first character of the buffer, and the loop's
                // step lands on it. The count has to be in code points, since input holds those
                // while buffer holds bytes.
                buffer.clear();
                state = State::host;
            } else {
                append_utf8(buffer, c);
            }
            break;

        case State::host:
            // Colons between brackets belong to an IPv6 address and do not start a port.
            if (c == ':' && !inside_brackets) {
                if (buffer.empty()) return std::nullopt;
                url.host = parse_host(buffer, !special);
                if (!url.host) return std::nullopt;
                buffer.clear();
                state = State::port;
            } else if (ends_authority) {
                // Leaves the delimiter to path_start, which tells a path from a query or fragment
                // by it.
                --pointer;
                if (special && buffer.empty()) return std::nullopt;
                url.host = parse_host(buffer, !special);
                if (!url.host) return std::nullopt;
                buffer.clear();
                state = State::path_start;
            } else {
                if (c == '[') inside_brackets = true;
                if (c == ']') inside_brackets = false;
                append_utf8(buffer, c);
            }
            break;

        case State::port:
            if (is_digit(c)) {
                buffer += static_cast<char>(c);
            } else if (ends_authority) {
                if (!buffer.empty()) {
                    std::uint32_t port = 0;
                    for (const char d : buffer) {
                        port = port * 10 + static_cast<std::uint32_t>(d - '0');
                        // Tested at each digit, so port stays at or below 655359 and cannot
                        // overflow on a long run of digits.
                        if (port > 65535) return std::nullopt;
                    }
                    if (default_port(url.scheme) == port) url.port.reset();
                    else url.port = static_cast<std::uint16_t>(port);
                    buffer.clear();
                }
                state = State::path_start;
                --pointer;
            } else {
                return std::nullopt;
            }
            break;

        case State::file:
            url.host = "";
            if (c == '/' || c == '\\') {
                state = State::file_slash;
            } else {
                state = State::path;
                --pointer;
            }
            break;

        case State::file_slash:
            if (c == '/' || c == '\\') {
                state = State::file_host;
            } else {
                state = State::path;
                --pointer;
            }
            break;

        case State::file_host:
            if (ends_authority) {
                --pointer;
                if (is_windows_drive_letter(buffer)) {
                    // "file://c:/" names a drive, not a host; the path state takes the buffer.
                    state = State::path;
                } else {
                    if (!buffer.empty()) {
                        url.host = parse_host(buffer, false);
                        if (!url.host) return std::nullopt;
                        // For a file URL "localhost" means the same as no host, so both serialise
                        // alike.
                        if (*url.host == "localhost") url.host = "";
                    }
                    buffer.clear();
                    state = State::path_start;
                }
            } else {
                append_utf8(buffer, c);
            }
            break;

        case State::path_start:
            if (special) {
                state = State::path;
                if (!slash) --pointer;
            } else if (c == '?') {
                url.query.emplace();
                state = State::query;
            } else if (c == '#') {
                url.fragment.emplace();
                state = State::fragment;
            } else if (c != end_of_input) {
                state = State::path;
                if (c != '/') --pointer;
            }
            break;

        case State::path:
            if (ends_authority) {
                if (is_double_dot(buffer)) {
                    shorten_path(url);
                    // A dot segment that ends the path leaves a trailing slash: "/a/b/.." becomes
                    // "/a/". Where a slash follows, the next segment provides it.
                    if (!slash) url.path.emplace_back();
                } else if (is_single_dot(buffer)) {
                    if (!slash) url.path.emplace_back();
                } else {
                    // Writes "C|" as "C:", the form that shorten_path knows, and does so for the
                    // first segment alone.
                    if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
                    url.path.push_back(buffer);
                }
                buffer.clear();
                if (c == '?') {
                    url.query.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::fragment;
                }
            } else {
                // Encoded as it is read, so that the segment is complete when a delimiter ends it.
                // A % is left alone, which keeps existing escapes from being encoded twice.
                append_encoded(buffer, c, EncodeSet::path);
            }
            break;

        case State::opaque_path:
            if (c == '?') {
                url.query.emplace();
                state = State::query;
            } else if (c == '#') {
                url.fragment.emplace();
                state = State::fragment;
            } else if (c == ' ' && (at(pointer + 1) == '?' || at(pointer + 1) == '#')) {
                // An opaque path never ends in a bare space: parsed again without
                // its query and fragment, the space would be stripped.
                url.path.front() += "%20";
            } else if (c != end_of_input) {
                append_encoded(url.path.front(), c, EncodeSet::c0_control);
            }
            break;

        case State::query:
            if (c == '#') {
                url.fragment.emplace();
                state = State::fragment;
            } else if (c != end_of_input) {
                // The two sets differ in the apostrophe, which special schemes write as %27.
                append_encoded(*url.query, c, special ? EncodeSet::special_query : EncodeSet::query);
            }
            break;

        case State::fragment:
            if (c != end_of_input) append_encoded(*url.fragment, c, EncodeSet::fragment);
            break;
        }

        // A state that stepped back at the end has left pointer below length, so the loop goes on
        // and the next state sees end_of_input as well.
        if (pointer >= length) break;
    }
    return url;
}

std::string serialize(const UrlRecord& url) {
    std::string out = url.scheme + ":";
    if (url.host) {
        out += "//";
        // A password without a user name is kept too and is written as ":password@".
        if (!url.username.empty() || !url.password.empty()) {
            out += url.username;
            if (!url.password.empty()) out += ":" + url.password;
            out += '@';
        }
        out += *url.host;
        if (url.port) out += ":" + std::to_string(*url.port);
    }
    if (url.opaque_path) {
        out += url.path.front();
    } else {
        // Keeps a path that starts with an empty segment from reading as a host.
        if (!url.host && url.path.size() > 1 && url.path.front().empty()) out += "/.";
        // An empty path writes nothing, while a single empty segment writes "/".
        for (const auto& segment : url.path) out += "/" + segment;
    }
    if (url.query) out += "?" + *url.query;
    if (url.fragment) out += "#" + *url.fragment;
    return out;
}

}  // namespace

RequestUrl parse_request_url(std::string_view url) {
    const auto parsed = parse_url(preprocess(url));
    if (!parsed) return {RequestUrl::Kind::unparsable, {}};
    const bool http = parsed->scheme == "http" || parsed->scheme == "https";
    const bool has_host = parsed->host && !parsed->host->empty();
    return {http && has_host ? RequestUrl::Kind::ok : RequestUrl::Kind::not_http, serialize(*parsed)};
}

}  // namespace ostrel
