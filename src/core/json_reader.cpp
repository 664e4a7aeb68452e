/*
 * Reads JSON in one forward pass, with pos_ as the cursor into text_, straight into the caller's
 * variables. Value readers skip white space, look at the first byte and consume the value; on
 * failure they return false and leave a message and an offset in fault_. record and sequence
 * consume the opening bracket, run the caller's visitor over the contents, and have close read the
 * closing bracket. Inside an object the order is next_member for the key, then the colon, then the
 * value. A fault raised without an offset is given one by the innermost record or sequence around
 * it, and describe_fault turns the result into text with line and column.
 */
#include "core/json_reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::json {

// A parsed number; `kind` tells which of the three values is set. It stands outside the unnamed
// namespace because member functions of Reader take it as a parameter.
struct Number {
    enum class Kind { unsigned_integer, negative_integer, floating };
    Kind kind = Kind::unsigned_integer;
    std::uint64_t unsigned_value = 0;
    std::int64_t negative_value = 0;
    double floating_value = 0;
};

namespace {

// The wording of the faults. describe_fault appends the line and column to them, so a change here
// changes the text a caller gets.
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view expected_ident = "expected ident";
constexpr std::string_view expected_colon = "expected `:`";
constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view number_out_of_range = "number out of range";
constexpr std::string_view control_character = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view key_must_be_a_string = "key must be a string";
constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";

// Exact powers of ten: the number's value is significand * 10^exponent,
// computed by one multiplication or division with these.
// clang-format off
constexpr std::array<double, 309> pow10 = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
    1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19,
    1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29,
    1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38, 1e39,
    1e40, 1e41, 1e42, 1e43, 1e44, 1e45, 1e46, 1e47, 1e48, 1e49,
    1e50, 1e51, 1e52, 1e53, 1e54, 1e55, 1e56, 1e57, 1e58, 1e59,
    1e60, 1e61, 1e62, 1e63, 1e64, 1e65, 1e66, 1e67, 1e68, 1e69,
    1e70, 1e71, 1e72, 1e73, 1e74, 1e75, 1e76, 1e77, 1e78, 1e79,
    1e80, 1e81, 1e82, 1e83, 1e84, 1e85, 1e86, 1e87, 1e88, 1e89,
    1e90, 1e91, 1e92, 1e93, 1e94, 1e95, 1e96, 1e97, 1e98, 1e99,
    1e100, 1e101, 1e102, 1e103, 1e104, 1e105, 1e106, 1e107, 1e108, 1e109,
    1e110, 1e111, 1e112, 1e113, 1e114, 1e115, 1e116, 1e117, 1e118, 1e119,
    1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127, 1e128, 1e129,
    1e130, 1e131, 1e132, 1e133, 1e134, 1e135, 1e136, 1e137, 1e138, 1e139,
    1e140, 1e141, 1e142, 1e143, 1e144, 1e145, 1e146, 1e147, 1e148, 1e149,
    1e150, 1e151, 1e152, 1e153, 1e154, 1e155, 1e156, 1e157, 1e158, 1e159,
    1e160, 1e161, 1e162, 1e163, 1e164, 1e165, 1e166, 1e167, 1e168, 1e169,
    1e170, 1e171, 1e172, 1e173, 1e174, 1e175, 1e176, 1e177, 1e178, 1e179,
    1e180, 1e181, 1e182, 1e183, 1e184, 1e185, 1e186, 1e187, 1e188, 1e189,
    1e190, 1e191, 1e192, 1e193, 1e194, 1e195, 1e196, 1e197, 1e198, 1e199,
    1e200, 1e201, 1e202, 1e203, 1e204, 1e205, 1e206, 1e207, 1e208, 1e209,
    1e210, 1e211, 1e212, 1e213, 1e214, 1e215, 1e216, 1e217, 1e218, 1e219,
    1e220, 1e221, 1e222, 1e223, 1e224, 1e225, 1e226, 1e227, 1e228, 1e229,
    1e230, 1e231, 1e232, 1e233, 1e234, 1e235, 1e236, 1e237, 1e238, 1e239,
    1e240, 1e241, 1e242, 1e243, 1e244, 1e245, 1e246, 1e247, 1e248, 1e249,
    1e250, 1e251, 1e252, 1e253, 1e254, 1e255, 1e256, 1e257, 1e258, 1e259,
    1e260, 1e261, 1e262, 1e263, 1e264, 1e265, 1e266, 1e267, 1e268, 1e269,
    1e270, 1e271, 1e272, 1e273, 1e274, 1e275, 1e276, 1e277, 1e278, 1e279,
    1e280, 1e281, 1e282, 1e283, 1e284, 1e285, 1e286, 1e287, 1e288, 1e289,
    1e290, 1e291, 1e292, 1e293, 1e294, 1e295, 1e296, 1e297, 1e298, 1e299,
    1e300, 1e301, 1e302, 1e303, 1e304, 1e305, 1e306, 1e307, 1e308,
};
// clang-format on

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// -1 for a byte that is no hexadecimal digit; hex4 turns that into a fault.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether value * 10 + digit would exceed the type, found without computing it. The maximum ends
// in ...1615, so with value = 1844674407370955161 the digits 0 to 5 fit and 6 does not. Small
// values are settled by the first comparison.
bool u64_overflows(std::uint64_t value, unsigned digit) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return value >= max / 10 && (value > max / 10 || digit > max % 10);
}

// The same test for a written exponent: after 214748364 the digits up to 7 fit.
bool i32_overflows(std::int32_t value, int digit) {
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    return value >= max / 10 && (value > max / 10 || digit > max % 10);
}

// Exponents are added in 64 bits and clamped here, so that a very long run of digits or a huge
// written exponent cannot wrap into a small one.
std::int32_t saturate(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Writes one to four bytes and returns how many; `out` needs room for four. The caller passes no
// surrogates and nothing above U+10FFFF. U+20AC becomes E2 82 AC.
std::size_t encode_utf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Shortest digits that read back as `value`, written out in full without an
// exponent (1000, 18446744073709552000, 0.025, -0).
std::string plain_decimal(double value) {
    std::array<char, 40> buf{};
    // Without a precision to_chars gives the shortest digits that read back, here in the form
    // d.ddde+XX. The longest result has 24 characters, so the buffer always suffices.
    const auto end = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific).ptr;
    std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    // Collects the digits without the point: "2.5e-02" gives "25" and the exponent -2. A mantissa
    // of one digit has no point, and then e is 1.
    std::string digits(1, sci[0]);
    if (e > 1) digits.append(sci.substr(2, e - 2));
    std::size_t exp_at = e + 1;
    // from_chars accepts a minus sign but not a plus.
    if (sci[exp_at] == '+') ++exp_at;
    int exponent = 0;
    std::from_chars(sci.data() + exp_at, sci.data() + sci.size(), exponent);

    const long point = exponent + 1L;  // digits before the decimal point
    const auto count = static_cast<long>(digits.size());
    // Three places for the point. 0.025 has point = -1: "0.", one zero, "25". 1000 has point = 4
    // and one digit: "1" and three zeros. 12.5 has point = 2 and three digits: the point falls
    // between them.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

// A string between double quotes, with quotes, backslashes and control
// characters escaped.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\0': out += "\\0"; continue;
        default: break;
        }
        unsigned control = 0;
        if (c < 0x20 || c == 0x7F) {
            control = c;
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            control = static_cast<unsigned char>(s[++i]);  // U+0080..U+009F
        } else {
            out += static_cast<char>(c);
            continue;
        }
        std::array<char, 8> hex{};
        const auto end = std::to_chars(hex.data(), hex.data() + hex.size(), control, 16).ptr;
        out += "\\u{";
        out.append(hex.data(), end);
        out += '}';
    }
    out += '"';
    return out;
}

// The number as fault messages quote it. 5 is "integer `5`", while 1e3 is "floating point `1000`",
// because the way it was written decides the kind.
std::string found_number(const Number& n) {
    switch (n.kind) {
    case Number::Kind::unsigned_integer: return "integer `" + std::to_string(n.unsigned_value) + "`";
    case Number::Kind::negative_integer: return "integer `" + std::to_string(n.negative_value) + "`";
    case Number::Kind::floating: break;
    }
    return "floating point `" + plain_decimal(n.floating_value) + "`";
}

// Receives a decoded string kept in a record.
struct AppendSink {
    std::string& out;
    // The two calls a string sink must offer. `raw` gets an untouched stretch of the input;
    // `decoded` gets the bytes of one escape, which sit in a local buffer of the caller and must
    // be copied before returning.
    void raw(std::string_view part) { out.append(part); }
    void decoded(const char* bytes, std::size_t n) { out.append(bytes, n); }
};

// The open arrays and objects of a skipped value, one bit per level.
class FrameStack {
public:
    bool empty() const { return depth_ == 0; }
    // Level 70 is bit 6 of word 1. The first 16 words hold 1024 levels without allocating; deeper
    // ones go to the vector.
    void push(bool object) {
        const std::size_t word = depth_ / 64;
        const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
        std::uint64_t& slot = word < inline_.size() ? inline_[word] : spill(word - inline_.size());
        if (depth_ % 64 == 0) {
            slot = object ? bit : 0;  // a word is written in full before any read
        } else {
            // The bit is written for arrays too, since pop leaves the old bit of a closed level in
            // place.
            slot = object ? (slot | bit) : (slot & ~bit);
        }
        ++depth_;
    }
    void pop() { --depth_; }
    // Needs at least one open level: with depth_ at 0 the index would wrap.
    bool top_is_object() const {
        const std::size_t at = depth_ - 1;
        const std::size_t word = at / 64;
        const std::uint64_t slot = word < inline_.size() ? inline_[word] : spill_[word - inline_.size()];
        return ((slot >> (at % 64)) & 1U) != 0;
    }

private:
    std::uint64_t& spill(std::size_t index) {
        // Levels open one at a time, so the index is at most one past the last word. Words stay
        // allocated after pop and are used again.
        if (index >= spill_.size()) spill_.resize(index + 1);
        return spill_[index];
    }

    // Left uninitialised: skipping a small value should not clear 128 bytes.
    std::array<std::uint64_t, 16> inline_;
    std::vector<std::uint64_t> spill_;
    std::size_t depth_ = 0;
};

}  // namespace

std::string Reader::describe_fault() const {
    const std::string_view before = text_.substr(0, fault_.at);
    const std::size_t newline = before.rfind('\n');
    const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    const auto line = 1 + std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n');
    return fault_.message + " at line " + std::to_string(line) + " column " + std::to_string(fault_.at - line_start);
}

// 0 stands for the end of the text, but a NUL byte in the text gives 0 as well; callers that must
// tell them apart ask at_end.
int Reader::peek_or_nul() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : 0; }

bool Reader::at_end() const { return pos_ >= text_.size(); }

// Returns the next byte without consuming it, or -1 at the end. The cast keeps bytes from 0x80 up
// positive, so a negative result means the end and nothing else.
int Reader::skip_whitespace() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
        ++pos_;
    }
    return -1;
}

// Returns false so that a caller can end with `return fail_at(...)`. It overwrites an earlier
// fault, which is why close sets the visitor's aside.
bool Reader::fail_at(std::size_t at, std::string_view message) {
    fault_.message.assign(message);
    fault_.at = at;
    fault_.placed = true;
    return false;
}

// For a byte that has been consumed. A bad byte at offset 4 leaves pos_ at 5, and peek_error,
// called with pos_ still at 4, gives 5 too, so both report the same column.
bool Reader::error(std::string_view message) { return fail_at(pos_, message); }

// For a byte that was looked at but not consumed; at the end of the text the offset stays at the
// end.
bool Reader::peek_error(std::string_view message) { return fail_at(std::min(text_.size(), pos_ + 1), message); }

// A fault about the meaning of the data, not its syntax. It has no offset until place gives it
// one.
bool Reader::custom(std::string message) {
    fault_.message = std::move(message);
    fault_.placed = false;
    return false;
}

// Does nothing for a fault that has an offset, so with nested records the innermost one decides
// and the outer ones leave it alone.
void Reader::place() {
    if (!fault_.placed) {
        fault_.at = pos_;
        fault_.placed = true;
    }
}

// Matches the rest of a literal whose first letter is consumed. The wrong byte is consumed as
// well, so that the fault points at it.
bool Reader::ident(std::string_view rest) {
    for (const char expected : rest) {
        if (at_end()) return error(eof_value);
        if (text_[pos_++] != expected) return error(expected_ident);
    }
    return true;
}

// `c` must be 'n', 't' or 'f'; anything but the first two is read as "false".
bool Reader::literal_rest(int c) {
    using namespace std::string_view_literals;
    return ident(c == 'n' ? "ull"sv : c == 't' ? "rue"sv : "alse"sv);
}

// Reads a string whose opening quote is consumed, through the closing quote. Stretches without
// escapes reach the sink in one piece: ab\ncd arrives as raw "ab", a decoded line feed, and raw
// "cd". A sink may therefore hold a partial string when this fails.
template <class Sink>
bool Reader::string_body(Sink& sink) {
    std::size_t run = pos_;
    for (;;) {
        pos_ = end_of_run(text_, pos_);
        if (at_end()) return error(eof_string);
        const char c = text_[pos_];
        if (c == '"') {
            sink.raw(text_.substr(run, pos_ - run));
            ++pos_;
            return true;
        }
        // Having stopped at neither the end, a quote nor a backslash, the run is taken to have
        // ended at a control character, which JSON forbids unescaped.
        if (c != '\\') {
            ++pos_;
            return error(control_character);
        }
        sink.raw(text_.substr(run, pos_ - run));
        ++pos_;
        if (!escape(sink)) return false;
        // The next stretch begins after the escape; its source text must not reach the sink.
        run = pos_;
    }
}

// Called with the backslash consumed. For a quote, a backslash or a slash the byte itself is the
// result, so those cases leave `c` unchanged.
template <class Sink>
bool Reader::escape(Sink& sink) {
    if (at_end()) return error(eof_string);
    char c = text_[pos_++];
    switch (c) {
    case '"':
    case '\\':
    case '/': break;
    case 'b': c = '\b'; break;
    case 'f': c = '\f'; break;
    case 'n': c = '\n'; break;
    case 'r': c = '\r'; break;
    case 't': c = '\t'; break;
    case 'u': return unicode_escape(sink);
    default: return error(invalid_escape);
    }
    sink.decoded(&c, 1);
    return true;
}

// Takes exactly four digits and sets `out` only on success. When fewer than four bytes are left,
// the cursor moves to the end so that the fault is reported there.
bool Reader::hex4(char32_t& out) {
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return error(eof_string);
    }
    char32_t n = 0;
    for (int k = 0; k < 4; ++k) {
        const int v = hex_value(text_[pos_++]);
        if (v < 0) return error(invalid_escape);
        n = n * 16 + static_cast<char32_t>(v);
    }
    out = n;
    return true;
}

template <class Sink>
bool Reader::unicode_escape(Sink& sink) {
    char32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return error(lone_leading_surrogate);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        for (const char expected : {'\\', 'u'}) {
            if (at_end()) return error(eof_string);
            if (text_[pos_++] != expected) return error(unexpected_end_of_hex_escape);
        }
        char32_t low = 0;
        if (!hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return error(lone_leading_surrogate);
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    std::array<char, 4> bytes{};
    sink.decoded(bytes.data(), encode_utf8(cp, bytes.data()));
    return true;
}

// Reads a number whose minus sign, if it had one, is consumed and reported by `positive`. Digits
// gather in 64 bits; the tail then decides between an integer and a floating value.
bool Reader::integer(bool positive, Number& out) {
    if (at_end()) return error(eof_value);
    const char c = text_[pos_++];
    if (c == '0') {
        // JSON allows no leading zeros: "0" and "0.5" pass, "01" does not.
        if (is_digit(peek_or_nul())) return peek_error(invalid_number);
        return number_tail(positive, 0, out);
    }
    if (c < '1' || c > '9') return error(invalid_number);
    std::uint64_t significand = static_cast<std::uint64_t>(c - '0');
    for (;;) {
        const int d = peek_or_nul();
        if (!is_digit(d)) return number_tail(positive, significand, out);
        const auto digit = static_cast<unsigned>(d - '0');
        // The digit that does not fit is still unread; long_integer counts it as the first of
        // those it drops.
        if (u64_overflows(significand, digit)) {
            out.kind = Number::Kind::floating;
            return long_integer(positive, significand, out.floating_value);
        }
        ++pos_;
        significand = significand * 10 + digit;
    }
}

// Called behind the integer digits. A point or an exponent makes the number floating even if its
// value is whole, as in 1.0.
bool Reader::number_tail(bool positive, std::uint64_t significand, Number& out) {
    const int c = peek_or_nul();
    if (c == '.' || c == 'e' || c == 'E') {
        out.kind = Number::Kind::floating;
        return c == '.' ? decimal(positive, significand, 0, out.floating_value)
                        : exponent(positive, significand, 0, out.floating_value);
    }
    if (positive) {
        out.kind = Number::Kind::unsigned_integer;
        out.unsigned_value = significand;
        return true;
    }
    // Negates modulo 2^64. 5 becomes -5, and 2^63 becomes the smallest signed value. 0 stays 0,
    // and 2^63 + 1 turns into a positive number; both are kept as doubles by the next branch,
    // which also preserves the sign of -0.
    const auto negated = static_cast<std::int64_t>(std::uint64_t{0} - significand);
    if (negated >= 0) {  // -0, or below the signed range
        out.kind = Number::Kind::floating;
        out.floating_value = -static_cast<double>(significand);
    } else {
        out.kind = Number::Kind::negative_integer;
        out.negative_value = negated;
    }
    return true;
}

// Handles integers too long for 64 bits: further digits are dropped, and each raises the power of
// ten by one. 18446744073709551616 becomes 1844674407370955161 * 10^1.
bool Reader::long_integer(bool positive, std::uint64_t significand, double& out) {
    std::int32_t extra_digits = 0;
    for (;;) {
        const int c = peek_or_nul();
        if (is_digit(c)) {
            ++pos_;
            extra_digits = saturate(std::int64_t{extra_digits} + 1);
        } else if (c == '.') {
            return decimal(positive, significand, extra_digits, out);
        } else if (c == 'e' || c == 'E') {
            return exponent(positive, significand, extra_digits, out);
        } else {
            return from_parts(positive, significand, extra_digits, out);
        }
    }
}

// Reads the fraction, with the cursor on the point. Each digit taken in lowers the exponent by
// one: 1.25 becomes 125 * 10^-2. exponent_before is the count of integer digits that long_integer
// dropped.
bool Reader::decimal(bool positive, std::uint64_t significand, std::int32_t exponent_before, double& out) {
    ++pos_;  // '.'
    std::int32_t exponent_after = 0;
    while (is_digit(peek_or_nul())) {
        const auto digit = static_cast<unsigned>(peek_or_nul() - '0');
        // Once the significand is full, the remaining fraction digits are consumed but change
        // neither it nor the exponent, since they are below its precision.
        if (u64_overflows(significand, digit)) {
            while (is_digit(peek_or_nul())) ++pos_;
            const std::int32_t exp = saturate(std::int64_t{exponent_before} + exponent_after);
            const int c = peek_or_nul();
            return c == 'e' || c == 'E' ? exponent(positive, significand, exp, out)
                                        : from_parts(positive, significand, exp, out);
        }
        ++pos_;
        significand = significand * 10 + digit;
        --exponent_after;
    }
    // At least one digit must follow the point, so "1." is refused.
    if (exponent_after == 0) return peek_error(at_end() ? eof_value : invalid_number);
    const std::int32_t exp = saturate(std::int64_t{exponent_before} + exponent_after);
    const int c = peek_or_nul();
    return c == 'e' || c == 'E' ? exponent(positive, significand, exp, out)
                                : from_parts(positive, significand, exp, out);
}

bool Reader::exponent(bool positive, std::uint64_t significand, std::int32_t start, double& out) {
    ++pos_;  // 'e' or 'E'
    bool positive_exp = true;
    if (peek_or_nul() == '+') {
        ++pos_;
    } else if (peek_or_nul() == '-') {
        ++pos_;
        positive_exp = false;
    }
    if (at_end()) return error(eof_value);
    const char first = text_[pos_++];
    if (!is_digit(first)) return error(invalid_number);
    std::int32_t exp = first - '0';
    while (is_digit(peek_or_nul())) {
        const int digit = peek_or_nul() - '0';
        ++pos_;
        // An exponent beyond 32 bits needs no arithmetic: a non-zero number with a positive one is
        // out of range, and everything else is zero with its sign kept. The rest of the digits
        // must still be consumed.
        if (i32_overflows(exp, digit)) {
            if (significand != 0 && positive_exp) return error(number_out_of_range);
            while (is_digit(peek_or_nul())) ++pos_;
            out = positive ? 0.0 : -0.0;
            return true;
        }
        exp = exp * 10 + digit;
    }
    const std::int32_t total = saturate(positive_exp ? std::int64_t{start} + exp : std::int64_t{start} - exp);
    return from_parts(positive, significand, total, out);
}

// Computes significand * 10^exp. The table ends at 10^308, so a lower exponent is worked off in
// steps: for -400, f is divided by 1e308, and the remaining -92 is in the table.
bool Reader::from_parts(bool positive, std::uint64_t significand, std::int32_t exp, double& out) {
    double f = static_cast<double>(significand);
    for (;;) {
        const std::int64_t magnitude = exp < 0 ? -std::int64_t{exp} : std::int64_t{exp};
        if (magnitude < static_cast<std::int64_t>(pow10.size())) {
            if (exp >= 0) {
                f *= pow10[static_cast<std::size_t>(magnitude)];
                // An exponent inside the table can still overflow, as in 2e308.
                if (std::isinf(f)) return error(number_out_of_range);
            } else {
                f /= pow10[static_cast<std::size_t>(magnitude)];
            }
            break;
        }
        // Zero stays zero whatever the exponent. This also ends the loop early for a number that
        // has shrunk to nothing, however large its negative exponent.
        if (f == 0) break;
        // Here f is a whole number of at least 1, because the steps below never bring a negative
        // exponent up to 0; times 10^309 or more it must overflow.
        if (exp >= 0) return error(number_out_of_range);
        f /= 1e308;
        exp += 308;
    }
    out = positive ? f : -f;
    return true;
}

bool Reader::skip_string() {
    for (;;) {
        pos_ = end_of_run(text_, pos_);
        if (at_end()) return error(eof_string);
        const char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c != '\\') return error(control_character);
        ++pos_;
        if (at_end()) return error(eof_string);
        switch (text_[pos_++]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': break;
        case 'u': {
            char32_t ignored = 0;
            if (!hex4(ignored)) return false;
            break;
        }
        default: return error(invalid_escape);
        }
    }
}

// At the end it returns 0 and stays put; 0 is no digit, so the checks in skip_number fail as they
// should.
int Reader::next_or_nul() {
    const int c = peek_or_nul();
    if (!at_end()) ++pos_;
    return c;
}

// Checks the grammar of a number whose minus sign is consumed, without computing it. A skipped
// 1e999 therefore passes, while integer would report it as out of range.
bool Reader::skip_number() {
    const int first = next_or_nul();
    if (first == '0') {
        if (is_digit(peek_or_nul())) return peek_error(invalid_number);
    } else if (first >= '1' && first <= '9') {
        while (is_digit(peek_or_nul())) ++pos_;
    } else {
        return error(invalid_number);
    }
    int c = peek_or_nul();
    if (c == '.') {
        ++pos_;
        if (!is_digit(peek_or_nul())) return peek_error(invalid_number);
        while (is_digit(peek_or_nul())) ++pos_;
        c = peek_or_nul();
    }
    if (c == 'e' || c == 'E') {
        ++pos_;
        if (peek_or_nul() == '+' || peek_or_nul() == '-') ++pos_;
        if (!is_digit(next_or_nul())) return error(invalid_number);
        while (is_digit(peek_or_nul())) ++pos_;
    }
    return true;
}

// Skips one value of any kind in a loop, with the open brackets in `frames` instead of on the call
// stack, so deep nesting does not exhaust the stack. Each turn starts where a value is due, reads
// a scalar or an opening bracket, closes whatever ends there, and moves to the next value.
bool Reader::skip_value() {
    FrameStack frames;
    for (;;) {
        const int c = skip_whitespace();
        bool opened = false;
        if (c < 0) {
            return peek_error(eof_value);
        } else if (c == 'n' || c == 't' || c == 'f') {
            ++pos_;
            if (!literal_rest(c)) return false;
        } else if (c == '-' || is_digit(c)) {
            if (c == '-') ++pos_;
            if (!skip_number()) return false;
        } else if (c == '"') {
            ++pos_;
            if (!skip_string()) return false;
        } else if (c == '[' || c == '{') {
            ++pos_;
            frames.push(c == '{');
            opened = true;
        } else {
            return peek_error(expected_value);
        }
        // A scalar outside all brackets is the whole value. Past this line at least one level is
        // open, as top_is_object requires.
        if (!opened && frames.empty()) return true;

        // Close what ends here, up to the start of the next element.
        bool accept_comma = !opened;
        for (;;) {
            const int d = skip_whitespace();
            const bool object = frames.top_is_object();
            // A comma counts only behind an element. After it something must follow: in [1,] the
            // bracket reaches the top of the outer loop, where it starts no value and is refused.
            if (d == ',' && accept_comma) {
                ++pos_;
                break;
            }
            if (d == (object ? '}' : ']')) {
                ++pos_;
                frames.pop();
                if (frames.empty()) return true;
                // The container just closed is itself an element of the one around it, so a comma
                // may follow now.
                accept_comma = true;
                continue;
            }
            if (d < 0) return peek_error(object ? eof_object : eof_list);
            if (accept_comma) {
                return peek_error(object ? expected_object_comma_or_end : expected_list_comma_or_end);
            }
            // Reached directly behind an opening bracket: the first element starts here and needs
            // no comma.
            break;
        }
        // Reads the key and the colon of the next member, so that the outer loop finds a value in
        // objects and arrays alike.
        if (frames.top_is_object()) {
            const int k = skip_whitespace();
            if (k != '"') return peek_error(k < 0 ? eof_object : key_must_be_a_string);
            ++pos_;
            if (!skip_string()) return false;
            if (!colon()) return false;
        }
    }
}

// Moves to the next key and decodes it into `key`. The caller starts with `first` true, and it is
// cleared here; from then on a comma is demanded. At the end the brace stays unread for end_map,
// and after a key the colon stays unread for field or skip_member.
Next Reader::next_member(bool& first, MemberName& key) {
    int c = skip_whitespace();
    if (c == '}') return Next::end;
    if (c == ',' && !first) {
        ++pos_;
        c = skip_whitespace();
    } else if (c < 0) {
        peek_error(eof_object);
        return Next::fault;
    } else if (first) {
        first = false;
    } else {
        peek_error(expected_object_comma_or_end);
        return Next::fault;
    }
    if (c == '"') {
        ++pos_;
        return string_body(key) ? Next::item : Next::fault;
    }
    // Only a string can stand here. A brace at this point follows a comma, as in {"a":1,}.
    peek_error(c == '}' ? trailing_comma : c < 0 ? eof_value : key_must_be_a_string);
    return Next::fault;
}

bool Reader::colon() {
    const int c = skip_whitespace();
    if (c == ':') {
        ++pos_;
        return true;
    }
    return peek_error(c < 0 ? eof_object : expected_colon);
}

// Called when a known key has been read. `seen` is the caller's flag for that key, so a second
// occurrence is refused instead of overwriting the first value. On success the cursor is behind
// the colon.
bool Reader::field(bool& seen, std::string_view name) {
    if (seen) return custom("duplicate field `" + std::string(name) + "`");
    seen = true;
    return colon();
}

// The counterpart of next_member for arrays. On `item` the cursor is on the first byte of the
// element, which the caller must consume; on `end` the bracket is left for end_seq.
Next Reader::next_element(bool& first) {
    int c = skip_whitespace();
    if (c == ']') return Next::end;
    if (c == ',' && !first) {
        ++pos_;
        c = skip_whitespace();
    } else if (c < 0) {
        peek_error(eof_list);
        return Next::fault;
    } else if (first) {
        first = false;
    } else {
        peek_error(expected_list_comma_or_end);
        return Next::fault;
    }
    if (c == ']') {
        peek_error(trailing_comma);
        return Next::fault;
    }
    if (c < 0) {
        peek_error(eof_value);
        return Next::fault;
    }
    return Next::item;
}

// For a record written as an array, where position takes the place of the key. `index` is the
// number of elements before this one: an array that ends after two of three gives "invalid length
// 2, expected ... with 3 elements".
bool Reader::element(bool& first, int index, std::string_view record, int count) {
    switch (next_element(first)) {
    case Next::item: return true;
    case Next::fault: return false;
    case Next::end: break;
    }
    return custom("invalid length " + std::to_string(index) + ", expected " + std::string(record) + " with " +
                  std::to_string(count) + " elements");
}

// Consumes the brace at which next_member stopped. Anything else means that the visitor returned
// before the object was used up.
bool Reader::end_map() {
    const int c = skip_whitespace();
    if (c == '}') {
        ++pos_;
        return true;
    }
    if (c == ',') return peek_error(trailing_comma);
    return peek_error(c < 0 ? eof_object : trailing_characters);
}

bool Reader::end_seq() {
    const int c = skip_whitespace();
    if (c == ']') {
        ++pos_;
        return true;
    }
    // Looks past the comma to tell a comma before the bracket from a further element.
    if (c == ',') {
        ++pos_;
        return peek_error(skip_whitespace() == ']' ? trailing_comma : trailing_characters);
    }
    return peek_error(c < 0 ? eof_list : trailing_characters);
}

// Reads the closing bracket after a visitor. When the visitor failed, its fault is the one to
// report, yet the bracket is still tried, because that moves the cursor: a field missing from {}
// is then placed behind the brace, at column 2.
bool Reader::close(bool visited, bool (Reader::*end)()) {
    if (visited) return (this->*end)();
    // Set aside first, since a failing end function would overwrite it.
    Fault inner = std::move(fault_);
    (void)(this->*end)();
    fault_ = std::move(inner);
    return false;
}

// Reads a record given as an object or as an array, with a visitor for each form. The visitor runs
// while the argument of close is evaluated, and so before the closing bracket is read. `expected`
// is used only in the message for a value of another type.
bool Reader::record(std::string_view expected, Visit visit_map, Visit visit_seq) {
    const int c = skip_whitespace();
    if (c < 0) return peek_error(eof_value);
    bool ok = false;
    if (c == '{') {
        ++pos_;
        ok = close(visit_map(), &Reader::end_map);
    } else if (c == '[') {
        ++pos_;
        ok = close(visit_seq(), &Reader::end_seq);
    } else {
        return invalid_type(expected);
    }
    if (!ok) place();
    return ok;
}

// Builds the fault for a well-formed value of the wrong type, quoting what was found. Scalars are
// read for that, so a malformed one reports its own syntax fault instead. Arrays and objects are
// named but not read, and the cursor stays on their bracket.
bool Reader::invalid_type(std::string_view expected) {
    std::string found;
    const int c = peek_or_nul();
    if (c == 'n' || c == 't' || c == 'f') {
        ++pos_;
        if (!literal_rest(c)) return false;
        found = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
    } else if (c == '-' || is_digit(c)) {
        if (c == '-') ++pos_;
        Number n;
        if (!integer(c != '-', n)) return false;
        found = found_number(n);
    } else if (c == '"') {
        ++pos_;
        std::string s;
        AppendSink sink{s};
        if (!string_body(sink)) return false;
        found = "string " + quoted(s);
    } else if (c == '[') {
        found = "sequence";
    } else if (c == '{') {
        found = "map";
    } else {
        return peek_error(expected_value);
    }
    return fail_at(pos_, "invalid type: " + found + ", expected " + std::string(expected));
}

// The text is appended to `out`, so the caller passes an empty string. After a failure it may hold
// the part read so far.
bool Reader::string_value(std::string& out) {
    const int c = skip_whitespace();
    if (c < 0) return peek_error(eof_value);
    if (c != '"') return invalid_type("a string");
    ++pos_;
    AppendSink sink{out};
    return string_body(sink);
}

// null clears `out`. In any other case it is given a fresh empty string, because string_value
// appends; a missing or wrong value is then reported by string_value.
bool Reader::optional_string_value(std::optional<std::string>& out) {
    if (skip_whitespace() == 'n') {
        ++pos_;
        out.reset();
        return ident("ull");
    }
    out.emplace();
    return string_value(*out);
}

// `out` is set from the first letter, before the rest is checked, and counts only when the result
// is true.
bool Reader::bool_value(bool& out) {
    const int c = skip_whitespace();
    if (c < 0) return peek_error(eof_value);
    if (c != 't' && c != 'f') return invalid_type("a boolean");
    ++pos_;
    out = c == 't';
    return literal_rest(c);
}

// Accepts whole numbers written without a point or an exponent. -1 is an "invalid value"; 1.0, -0
// and 18446744073709551616 are floating to the number reader and so an "invalid type".
bool Reader::u64_value(std::uint64_t& out) {
    const int c = skip_whitespace();
    if (c < 0) return peek_error(eof_value);
    if (c != '-' && !is_digit(c)) return invalid_type("u64");
    if (c == '-') ++pos_;
    Number n;
    if (!integer(c != '-', n)) return false;
    switch (n.kind) {
    case Number::Kind::unsigned_integer: out = n.unsigned_value; return true;
    case Number::Kind::negative_integer: return fail_at(pos_, "invalid value: " + found_number(n) + ", expected u64");
    case Number::Kind::floating: break;
    }
    return fail_at(pos_, "invalid type: " + found_number(n) + ", expected u64");
}

// Only white space may follow the document's value.
bool Reader::end_of_document() {
    if (skip_whitespace() >= 0) return peek_error(trailing_characters);
    return true;
}

// For a key the caller does not know: the cursor is behind the key, and the value is checked for
// syntax but not kept.
bool Reader::skip_member() { return colon() && skip_value(); }

// Raised without an offset; the enclosing record supplies it after trying the closing bracket.
bool Reader::missing_field(std::string_view name) { return custom("missing field `" + std::string(name) + "`"); }

// Reads an array, calling `each` once per element. Faults are closed and placed as in record.
bool Reader::sequence(Visit each) {
    const int c = skip_whitespace();
    if (c < 0) return peek_error(eof_value);
    if (c != '[') return invalid_type("a sequence");
    ++pos_;
    const bool ok = close(sequence_items(each), &Reader::end_seq);
    if (!ok) place();
    return ok;
}

// Calls `each` with every key. It must consume the colon and the value, through field or
// skip_member for instance, because next_member then expects a comma or the closing brace.
bool Reader::members(VisitMember each) {
    bool first = true;
    for (;;) {
        MemberName key;
        switch (next_member(first, key)) {
        case Next::fault: return false;
        case Next::end: return true;
        case Next::item: break;
        }
        if (!each(key.name())) return false;
    }
}

// `each` must consume exactly one element; whatever it leaves is met by next_element, which
// accepts only a comma or the bracket there.
bool Reader::sequence_items(Visit each) {
    bool first = true;
    for (;;) {
        switch (next_element(first)) {
        case Next::fault: return false;
        case Next::end: return true;
        case Next::item: break;
        }
        if (!each()) return false;
    }
}

}  // namespace ostrel::json
