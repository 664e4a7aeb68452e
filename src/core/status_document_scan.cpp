#include "core/status_document.hpp"

#include "core/json_reader.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The one-pass scan of the status document for the common case; every fault
// and every other form goes to the exact reader in status_document.cpp.

namespace ostrel {
namespace {

// Up to sixteen bytes the text is compared with at once.
struct Pattern {
    template <std::size_t N>
    consteval Pattern(const char (&w)[N]) : size(N - 1) {
        static_assert(N - 1 <= 16);
        for (std::size_t i = 0; i + 1 < N; ++i) bytes[i] = w[i];
    }
    alignas(16) char bytes[16] = {};
    std::size_t size;
};

// The scan: a cursor over the text that gives up at the first byte it does
// not take, leaving every decision about a fault to the exact reader. It is
// written for the documents routers send: each step first tries the usual
// next byte (one space after a colon or comma, a known member name right
// after its quote) and only then the general case. The cursor is passed by
// value and each step returns where it stopped, null to give up: it stays in
// a register however the strings written alias the text.
class Scan {
public:
    explicit Scan(std::string_view text) : begin_(text.data()), end_(text.data() + text.size()) {
        if (text.size() >= shortest) {
            last4_ = end_ - 4;
            last16_ = end_ - 16;
            // The text's start, before any entry, where there is no room.
            last32_ = text.size() >= 32 ? end_ - 32 : begin_;
        }
    }

    // Whether the last document read changed anything in the one read into.
    bool changed() const { return changed_; }

    bool document(RouterStatusDto& out) {
        if (!last16_) return false;
        const char* p = skip_whitespace(begin_);
        if (!(p = take(p, '{'))) return false;
        p = skip_whitespace(p);
        if (!(p = take(p, '"'))) return false;  // also an empty object: no backends
        bool has_preferred = false;
        bool has_backends = false;
        for (;;) {
            std::string_view name;
            if (!(p = member_name(p, name))) return false;
            if (named(name, "preferred_backend")) {
                if (std::exchange(has_preferred, true)) return false;
                if (word(p, "null")) {
                    p += 4;
                    if (out.preferred_backend) changed_ = true;
                    out.preferred_backend.reset();
                } else {
                    if (!out.preferred_backend) {
                        out.preferred_backend.emplace();
                        changed_ = true;
                    }
                    p = string(p, *out.preferred_backend);
                }
            } else if (named(name, "backends")) {
                if (std::exchange(has_backends, true)) return false;
                p = backends(p, out.backends);
            } else {
                p = skip_value(p, 0);
            }
            bool closed = false;
            if (!p || !(p = after_member(p, closed))) return false;
            if (closed) break;
        }
        if (!has_backends) return false;
        if (!has_preferred && out.preferred_backend) {
            out.preferred_backend.reset();
            changed_ = true;
        }
        return skip_whitespace(p) == end_;
    }

private:
    // Deeper values go to the exact reader, which skips any depth.
    static constexpr int max_depth = 32;
    // Shorter texts, {"backends":[]} at most, go to the exact reader; in a
    // longer one the last places four and sixteen bytes are read from are
    // in the text.
    static constexpr std::size_t shortest = 16;

    // Past `c` if that is the next byte, else null.
    const char* take(const char* p, char c) const { return p != end_ && *p == c ? p + 1 : nullptr; }
    // Whether the text at `p` starts with `w`, a literal or a name with its
    // closing quote: a compare of known length, written out in place.
    template <std::size_t N>
    bool word(const char* p, const char (&w)[N]) const {
        return static_cast<std::size_t>(end_ - p) >= N - 1 && std::memcmp(p, w, N - 1) == 0;
    }
    template <std::size_t N>
    static bool named(std::string_view name, const char (&field)[N]) {
        return name.size() == N - 1 && std::memcmp(name.data(), field, N - 1) == 0;
    }

    static bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
    // Every structural byte and the first byte of every value is above the
    // space: one compare settles the usual case, a byte that is not white.
    const char* skip_whitespace(const char* p) const {
        while (p != end_ && static_cast<unsigned char>(*p) <= ' ' && is_whitespace(*p)) ++p;
        return p;
    }
    // To the byte after a value and the white space behind it.
    const char* after_value(const char* p) const {
        if (p != end_ && static_cast<unsigned char>(*p) <= ' ') p = skip_whitespace(p);
        return p;
    }
    // Past a comma before a member: the white space and the quote of its name.
    const char* next_member(const char* p) const {
        ++p;
        if (p != end_ && *p == ' ') ++p;  // pretty spacing: one space
        if (p != end_ && static_cast<unsigned char>(*p) <= ' ') p = skip_whitespace(p);
        return take(p, '"');
    }
    // Whether the four bytes at `p` start with `W`, of up to four: one compare.
    template <Pattern W>
    static bool starts_with4(const char* p) {
        static_assert(W.size <= 4);
        constexpr auto bytes = std::bit_cast<std::uint32_t>(std::array{W.bytes[0], W.bytes[1], W.bytes[2], W.bytes[3]});
        constexpr auto mask = std::bit_cast<std::uint32_t>(std::array<unsigned char, 4>{
            W.size > 0 ? 0xFF : 0, W.size > 1 ? 0xFF : 0, W.size > 2 ? 0xFF : 0, W.size > 3 ? 0xFF : 0});
        std::uint32_t w = 0;
        std::memcpy(&w, p, 4);
        return (w & mask) == bytes;
    }
    // After a member's value: past the quote of the next member's name, or
    // past the closing brace (`closed`); null for anything else. The usual
    // brace, or comma and quote with one space or none between, are seen in
    // one or two compares.
    const char* after_member(const char* p, bool& closed) const {
        if (p <= last4_) {
            if (*p == '}') {
                closed = true;
                return p + 1;
            }
            if (starts_with4<", \"">(p)) return p + 3;
            if (starts_with4<",\"">(p)) return p + 2;
        }
        p = after_value(p);
        if (p == end_) return nullptr;
        if (*p == '}') {
            closed = true;
            return p + 1;
        }
        return *p == ',' ? next_member(p) : nullptr;
    }
    // The rest of a member's name, its quote read, with the colon and the
    // white space after it: past them, the name in `name`.
    [[gnu::always_inline]] const char* member_name(const char* p, std::string_view& name) const {
        const char* close = run_end_within<1>(p);
        if (close == end_ || *close != '"') return nullptr;
        name = std::string_view(p, static_cast<std::size_t>(close - p));
        if (close > last4_) return colon(close + 1);
        if (starts_with4<"\": ">(close)) {
            p = close + 3;
        } else if (starts_with4<"\":">(close)) {
            p = close + 2;
        } else {
            return colon(close + 1);
        }
        // Inside the text: four bytes were.
        return static_cast<unsigned char>(*p) <= ' ' ? skip_whitespace(p) : p;
    }
    // The colon after a name and the white space before the value.
    const char* colon(const char* p) const {
        if (p != end_ && *p == ':') {  // right after the name, the usual case
            ++p;
        } else if (!(p = take(skip_whitespace(p), ':'))) {
            return nullptr;
        }
        if (p != end_ && *p == ' ') ++p;
        if (p != end_ && static_cast<unsigned char>(*p) <= ' ') p = skip_whitespace(p);
        return p;
    }

    // Where a string's plain run from `p` ends, in a call of its own.
    [[gnu::noinline]] const char* run_end(const char* p) const { return json::end_of_run(p, end_); }
    // The same with the first `Blocks` steps of sixteen bytes in place, for
    // the strings that mostly end there: names in one, skipped values in two.
    template <int Blocks>
    [[gnu::always_inline]] const char* run_end_within(const char* p) const {
#if defined(__SSE2__)
        if constexpr (Blocks > 0) {
            if (p <= last16_) {
                if (const unsigned stops = json::run_stops(p)) return p + std::countr_zero(stops);
                return run_end_within<Blocks - 1>(p + 16);
            }
        }
#endif
        return run_end(p);
    }
    // Any string, decoded into `out`; one with escapes is decoded by the
    // exact reader, so both read it alike.
    const char* string(const char* p, std::string& out) {
        if (!(p = take(p, '"'))) return nullptr;
        const char* close = json::end_of_run(p, end_);
        if (close == end_) return nullptr;
        if (*close != '"') {
            changed_ = true;  // not compared: taken as new
            return *close == '\\' ? escaped_string(p - 1, out) : nullptr;
        }
        assign(out, p, close);
        return close + 1;
    }
    // Copies of sixteen bytes, the last one overlapping the one before:
    // in place of a call for a url's few dozen bytes.
    static void copy(char* to, const char* from, std::size_t n) {
        if (n < 16) {
            std::memcpy(to, from, n);
            return;
        }
        for (std::size_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    }
    // Whether the n bytes at `a` and `b` are the same, in the same steps as copy.
    static bool same(const char* a, const char* b, std::size_t n) {
        if (n < 16) return std::memcmp(a, b, n) == 0;
        for (std::size_t i = 0; i + 16 < n; i += 16) {
            if (std::memcmp(a + i, b + i, 16) != 0) return false;
        }
        return std::memcmp(a + n - 16, b + n - 16, 16) == 0;
    }
    void assign(std::string& out, const char* from, const char* to) {
        const auto n = static_cast<std::size_t>(to - from);
        // The same length as the last poll's, the usual case: the buffer is
        // there, and mostly so are the bytes.
        if (out.size() == n) {
            if (!changed_ && same(out.data(), from, n)) return;
            changed_ = true;
            copy(out.data(), from, n);
        } else {
            changed_ = true;
            out.assign(from, n);
        }
    }
    void put(bool& out, bool value) {
        changed_ = changed_ || out != value;
        out = value;
    }
    const char* read_count(const char* p, std::uint64_t& out) {
        const std::uint64_t before = out;
        p = u64(p, out);
        changed_ = changed_ || out != before;
        return p;
    }
    // A string from its quote on, with escapes.
    [[gnu::noinline]] const char* escaped_string(const char* quote, std::string& out) const {
        json::Reader exact(std::string_view(quote, static_cast<std::size_t>(end_ - quote)));
        out.clear();
        if (!exact.string_value(out)) return nullptr;
        return quote + exact.position();
    }

    // Into the entries already there first: their strings keep their buffers.
    const char* backends(const char* p, std::vector<BackendStatusDto>& out) {
        if (!(p = take(p, '['))) return nullptr;
        std::size_t count = 0;
        p = skip_whitespace(p);
        if (p != end_ && *p == ']') {
            changed_ = changed_ || !out.empty();
            out.clear();
            return p + 1;
        }
        // The entries there, held apart: the strings written do not move them.
        BackendStatusDto* entry = out.data();
        BackendStatusDto* last = entry + out.size();
        for (;;) {
            if (entry == last) {
                out.emplace_back();
                changed_ = true;
                entry = out.data() + count;
                last = entry + 1;
            }
            if (!(p = backend(p, *entry))) return nullptr;
            ++entry;
            ++count;
            if (p <= last4_ && (starts_with4<", {">(p) || starts_with4<",{">(p))) {
                p += p[1] == ' ' ? 2 : 1;
                continue;
            }
            p = after_value(p);
            if (p == end_) return nullptr;
            if (*p == ']') break;
            if (*p != ',') return nullptr;
            ++p;
            if (p != end_ && *p == ' ') ++p;
            p = skip_whitespace(p);
        }
        if (count != out.size()) {
            changed_ = true;
            out.resize(count);
        }
        return p + 1;
    }

    // Whether the sixteen bytes at `p` start with `W`: one compare where the
    // processor compares sixteen bytes at once.
    template <Pattern W>
    static bool starts_with16(const char* p) {
#if defined(__SSE2__)
        constexpr unsigned want = (1u << W.size) - 1;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i expected = _mm_loadu_si128(reinterpret_cast<const __m128i*>(W.bytes));
        return (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, expected))) & want) == want;
#else
        return std::memcmp(p, W.bytes, W.size) == 0;
#endif
    }

    // The usual entry: its three fields first and in order, with one space
    // or none after each colon and comma, the same throughout. Past the last
    // field's value; null when the entry is not like that, and the general
    // loop then reads it from its brace.
    const char* fields_in_order(const char* p, BackendStatusDto& out) {
        if (p > last16_) return nullptr;
        if (starts_with16<"{\"url\": \"">(p)) return fields_after_url<true>(p + 9, out);
        if (starts_with16<"{\"url\":\"">(p)) return fields_after_url<false>(p + 8, out);
        return nullptr;
    }
    template <bool Spaced>
    const char* fields_after_url(const char* p, BackendStatusDto& out) {
        const char* close = json::end_of_run(p, end_);
        if (close == end_ || *close != '"') return nullptr;
        assign(out.url, p, close);
        p = close;
        if (p > last32_) return nullptr;
        if constexpr (Spaced) {
            if (!starts_with16<"\", \"healthy\": ">(p)) return nullptr;
            p += 14;
        } else {
            if (!starts_with16<"\",\"healthy\":">(p)) return nullptr;
            p += 12;
        }
        if (starts_with4<"true">(p)) {
            put(out.healthy, true);
            p += 4;
        } else if (starts_with4<"fals">(p) && p[4] == 'e') {
            put(out.healthy, false);
            p += 5;
        } else {
            return nullptr;
        }
        if (p > last32_) return nullptr;
        if constexpr (Spaced) {
            if (!starts_with16<", \"active_reques">(p) || !starts_with16<"ts\": ">(p + 16)) return nullptr;
            p += 21;
        } else {
            if (!starts_with16<",\"active_request">(p) || !starts_with16<"s\":">(p + 16)) return nullptr;
            p += 19;
        }
        return read_count(p, out.active_requests);
    }

    const char* backend(const char* p, BackendStatusDto& out) {
        if (const char* q = fields_in_order(p, out)) return rest_of_entry(q);
        if (!(p = take(p, '{'))) return nullptr;
        p = skip_whitespace(p);
        Seen seen;
        // Also an empty object: no fields.
        if (!(p = take(p, '"')) || !(p = backend_member(p, out, seen))) return nullptr;
        for (;;) {
            bool closed = false;
            if (!(p = after_member(p, closed))) return nullptr;
            if (closed) break;
            if (!(p = backend_member(p, out, seen))) return nullptr;
        }
        return seen.url && seen.healthy && seen.active_requests ? p : nullptr;
    }
    struct Seen {
        bool url = false;
        bool healthy = false;
        bool active_requests = false;
    };
    // A member of an entry from after the quote of its name to the end of
    // its value.
    [[gnu::always_inline]] const char* backend_member(const char* p, BackendStatusDto& out, Seen& seen) {
        std::string_view name;
        if (!(p = member_name(p, name))) return nullptr;
        if (named(name, "url")) {
            if (std::exchange(seen.url, true)) return nullptr;
            return string(p, out.url);
        }
        if (named(name, "healthy")) {
            if (std::exchange(seen.healthy, true)) return nullptr;
            if (word(p, "true")) {
                put(out.healthy, true);
                return p + 4;
            }
            put(out.healthy, false);
            return word(p, "false") ? p + 5 : nullptr;
        }
        if (named(name, "active_requests")) {
            if (std::exchange(seen.active_requests, true)) return nullptr;
            return read_count(p, out.active_requests);
        }
        return skip_entry_value(p);
    }
    // An entry's members after its three fields: any of them again is a
    // fault, the rest are skipped.
    [[gnu::noinline]] const char* rest_of_entry(const char* p) {
        for (;;) {
            bool closed = false;
            if (!(p = after_member(p, closed)) || closed) return p;
            std::string_view name;
            if (!(p = member_name(p, name)) || named(name, "url") || named(name, "healthy") ||
                named(name, "active_requests") || !(p = skip_entry_value(p))) {
                return nullptr;
            }
        }
    }
    // The value of an entry's unknown member: mostly a string or a small
    // object, both read here without a call.
    [[gnu::always_inline]] const char* skip_entry_value(const char* p) {
        if (p != end_ && *p == '"') return skip_string(p + 1);
        if (p != end_ && *p == '{') return nested(p, 1);
        return skip_value(p, 1);
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    // A plain integer in range: no sign, fraction or exponent. Nineteen
    // digits always fit; a twentieth is checked.
    const char* u64(const char* p, std::uint64_t& out) const {
        const char* start = p;
        std::uint64_t value = 0;
        const char* sure = end_ - p > 19 ? p + 19 : end_;
        for (; p != sure && is_digit(*p); ++p) value = value * 10 + static_cast<unsigned>(*p - '0');
        if (p == sure && p != end_ && is_digit(*p)) {
            const auto digit = static_cast<unsigned>(*p - '0');
            if (value > (UINT64_MAX - digit) / 10) return nullptr;
            value = value * 10 + digit;
            ++p;
        }
        const auto n = p - start;
        if (n == 0 || (n > 1 && *start == '0')) return nullptr;
        // A twenty-first digit, a fraction or an exponent.
        if (p != end_ && (is_digit(*p) || *p == '.' || *p == 'e' || *p == 'E')) return nullptr;
        out = value;
        return p;
    }
    // Past one digit or more, else null.
    const char* digits(const char* p) const {
        const char* start = p;
        while (p != end_ && is_digit(*p)) ++p;
        return p != start ? p : nullptr;
    }
    const char* skip_number(const char* p) const {
        if (p != end_ && *p == '-') ++p;
        if (p == end_ || !is_digit(*p)) return nullptr;
        // A leading zero stands alone: a digit after it stops the scan there.
        if (*p++ != '0') {
            while (p != end_ && is_digit(*p)) ++p;
        }
        if (p == end_) return p;
        if (*p == '.' && !(p = digits(p + 1))) return nullptr;
        if (p != end_ && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p != end_ && (*p == '+' || *p == '-')) ++p;
            return digits(p);
        }
        return p;
    }
    // A value of no interest, the white space before it read: scalars in
    // place, arrays and objects in a call of their own.
    [[gnu::always_inline]] const char* skip_value(const char* p, int depth) {
        switch (p != end_ ? *p : '\0') {
        case 'n': return word(p, "null") ? p + 4 : nullptr;
        case 't': return word(p, "true") ? p + 4 : nullptr;
        case 'f': return word(p, "false") ? p + 5 : nullptr;
        case '"': return skip_string(p + 1);
        case '[':
        case '{': return depth < max_depth ? skip_nested(p, depth) : nullptr;
        default: return skip_number(p);
        }
    }
    // The rest of a string of no interest: copied only when it has escapes.
    const char* skip_string(const char* p) {
        const char* close = run_end_within<2>(p);
        if (close == end_) return nullptr;
        if (*close == '"') return close + 1;
        return *close == '\\' ? escaped_string(p - 1, scratch_) : nullptr;
    }
    // An array or object of no interest, from its bracket: in a call of its
    // own, or in place (nested) where an entry's member holds one.
    [[gnu::noinline]] const char* skip_nested(const char* p, int depth) { return nested(p, depth); }
    [[gnu::always_inline]] const char* nested(const char* p, int depth) {
        if (*p == '[') {
            p = skip_whitespace(p + 1);
            if (p != end_ && *p == ']') return p + 1;
            for (;;) {
                if (!(p = skip_value(p, depth + 1))) return nullptr;
                p = after_value(p);
                if (p == end_) return nullptr;
                if (*p == ']') return p + 1;
                if (*p != ',') return nullptr;
                p = skip_whitespace(p + 1);
            }
        }
        p = skip_whitespace(p + 1);
        if (p != end_ && *p == '}') return p + 1;
        if (!(p = take(p, '"'))) return nullptr;
        for (;;) {
            std::string_view name;
            bool closed = false;
            if (!(p = member_name(p, name)) || !(p = skip_value(p, depth + 1)) || !(p = after_member(p, closed)) ||
                closed) {
                return p;
            }
        }
    }

    const char* begin_;
    const char* end_;
    const char* last4_ = nullptr;
    const char* last16_ = nullptr;
    const char* last32_ = nullptr;
    std::string scratch_;   // skipped strings with escapes
    bool changed_ = false;  // a value read differs from the one there before
};

}  // namespace

bool scan_status_document(std::string_view text, RouterStatusDto& into, bool* unchanged) {
    Scan scan(text);
    const bool read = scan.document(into);
    if (unchanged != nullptr) *unchanged = read && !scan.changed();
    return read;
}

std::optional<RouterStatusDto> scan_status_document(std::string_view text) {
    RouterStatusDto document;
    if (!scan_status_document(text, document)) return std::nullopt;
    return document;
}

}  // namespace ostrel
