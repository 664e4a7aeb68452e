// A strict JSON reader (RFC 8259) for records read straight into C++ values:
// the caller walks its records through the calls below, and the reader
// checks the syntax as it goes. Its messages and the positions they name are
// user-visible output ("... at line L column C"), so the order of every check
// is deliberate: each one decides which message a malformed text gets and
// where. The reader works on the caller's text in place; unknown members are
// skipped without allocating up to a nesting depth of 1024, and at any depth
// without recursion.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrel::json {

enum class Next { item, end, fault };

// A member name as read: a view of the text while the name holds no escape,
// otherwise a small copy. Names longer than any field's are only marked.
class MemberName {
public:
    void raw(std::string_view part) {
        if (escaped_) {
            copy(part);
        } else {
            in_place_ = part;  // the one and only raw part so far
        }
    }
    void decoded(const char* bytes, std::size_t n) {
        if (!escaped_) {
            escaped_ = true;
            copy(in_place_);
        }
        copy(std::string_view(bytes, n));
    }
    // An over-long name comes back empty, which matches no field.
    std::string_view name() const {
        if (!escaped_) return in_place_;
        return too_long_ ? std::string_view() : std::string_view(buf_.data(), len_);
    }

private:
    void copy(std::string_view part) {
        if (too_long_ || part.size() > buf_.size() - len_) {
            too_long_ = true;
            return;
        }
        std::copy(part.begin(), part.end(), buf_.begin() + static_cast<std::ptrdiff_t>(len_));
        len_ += part.size();
    }

    std::string_view in_place_;
    std::array<char, 32> buf_{};
    std::size_t len_ = 0;
    bool escaped_ = false;
    bool too_long_ = false;
};

struct Fault {
    std::string message;
    std::size_t at = 0;  // byte index the position is computed from
    bool placed = false;
};

struct Number;

// A borrowed callable, without the allocation std::function may make. It
// lives as long as the call it is passed to.
template <class Signature>
class Ref;
template <class R, class... Args>
class Ref<R(Args...)> {
public:
    template <class F>
    Ref(F&& f)
            : object_(&f), call_([](void* o, Args... args) -> R {
                  return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
              }) {}
    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

private:
    void* object_;
    R (*call_)(void*, Args...);
};
// Reads a part and says whether that went well.
using Visit = Ref<bool()>;
// Reads the rest of the member of that name (field() and a value, or skip_member()).
using VisitMember = Ref<bool(std::string_view name)>;

#if defined(__SSE2__)
// The bytes of the sixteen at `p` that end a plain run of a string, a bit
// each: a quote, a backslash or a control byte.
inline unsigned run_stops(const char* p) {
    // A quote with its bit 0x02 flipped is 0x20, and a control byte stays
    // below it: both are found by one unsigned compare, made signed by
    // flipping the top bit on both sides.
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80 | 0x02));
    const __m128i quote_or_control = _mm_set1_epi8(static_cast<char>(0x21 ^ 0x80));
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits =
        _mm_or_si128(_mm_cmplt_epi8(_mm_xor_si128(v, flip), quote_or_control), _mm_cmpeq_epi8(v, backslash));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

// The first byte from `p` on that ends a plain run of a string: a quote, a
// backslash or a control byte; `end` when none does. Inline: the quick scan
// of the status document calls it for every string. Looks at sixteen bytes
// per step where the processor compares them at once, else at eight: string
// content is most of a document. The last few bytes of the text one by one.
inline const char* end_of_run(const char* p, const char* end) {
#if defined(__SSE2__)
    if (end - p >= 16) {
        const char* const last = end - 16;
        do {
            if (const unsigned stops = run_stops(p)) return p + std::countr_zero(stops);
            p += 16;
        } while (p <= last);
    }
#else
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        for (; end - p >= 8; p += 8) {
            std::uint64_t w = 0;
            std::memcpy(&w, p, 8);
            const std::uint64_t quote = w ^ (ones * '"');
            const std::uint64_t backslash = w ^ (ones * '\\');
            // A byte's high bit is set where it matched; the lowest such
            // byte is always a real match.
            const std::uint64_t hits =
                (((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((w - ones * 0x20) & ~w)) & highs;
            if (hits != 0) return p + std::countr_zero(hits) / 8;
        }
    }
#endif
    for (; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) break;
    }
    return p;
}

// The same as an index into `s`, from index `at` on.
inline std::size_t end_of_run(std::string_view s, std::size_t at) {
    return static_cast<std::size_t>(end_of_run(s.data() + at, s.data() + s.size()) - s.data());
}

// Methods return true on success; on failure describe_fault() says why.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // The fault's message and where it stopped: "... at line L column C".
    std::string describe_fault() const;
    // Only white space may follow the document.
    bool end_of_document();
    // How many bytes of the text have been read.
    std::size_t position() const { return pos_; }

    // ---- records: an object of named members, or an array of the fields in order
    bool record(std::string_view expected, Visit visit_map, Visit visit_seq);
    // The members of an object, each named to `each`, up to the closing brace.
    bool members(VisitMember each);
    // A known member: refused when seen before, else its colon.
    bool field(bool& seen, std::string_view name);
    // The colon of a member of no interest and its value, skipped.
    bool skip_member();
    // A required member that the object ended without.
    bool missing_field(std::string_view name);
    // Element `index` of a record in array form, which has `count` fields.
    bool element(bool& first, int index, std::string_view record, int count);

    // ---- values
    // An array whose elements `each` reads, one per call.
    bool sequence(Visit each);
    bool string_value(std::string& out);
    bool optional_string_value(std::optional<std::string>& out);
    bool bool_value(bool& out);
    bool u64_value(std::uint64_t& out);

private:
    Next next_member(bool& first, MemberName& key);
    // ---- bytes and faults
    int peek_or_nul() const;
    bool at_end() const;
    int skip_whitespace();
    bool fail_at(std::size_t at, std::string_view message);
    // At the bytes consumed so far.
    bool error(std::string_view message);
    // Including the byte that was looked at.
    bool peek_error(std::string_view message);
    // A fault of meaning rather than syntax; the enclosing value places it.
    bool custom(std::string message);
    void place();
    bool ident(std::string_view rest);
    // The rest of null, true or false after its first byte `c`.
    bool literal_rest(int c);
    // ---- strings (the opening quote is consumed)
    template <class Sink>
    bool string_body(Sink& sink);
    template <class Sink>
    bool escape(Sink& sink);
    bool hex4(char32_t& out);
    template <class Sink>
    bool unicode_escape(Sink& sink);
    // ---- numbers (a leading '-' is consumed)
    bool integer(bool positive, Number& out);
    bool number_tail(bool positive, std::uint64_t significand, Number& out);
    // Digits past the 64-bit range only scale the value.
    bool long_integer(bool positive, std::uint64_t significand, double& out);
    bool decimal(bool positive, std::uint64_t significand, std::int32_t exponent_before, double& out);
    bool exponent(bool positive, std::uint64_t significand, std::int32_t start, double& out);
    bool from_parts(bool positive, std::uint64_t significand, std::int32_t exp, double& out);
    // ---- skipping unknown values, without recursion
    bool skip_string();
    int next_or_nul();
    bool skip_number();
    bool skip_value();
    bool colon();
    Next next_element(bool& first);
    bool end_map();
    bool end_seq();
    // The closing bracket is read even after a fault inside: it moves the
    // position that a fault without one of its own then reports.
    bool close(bool visited, bool (Reader::*end)());
    // The value found where another kind was expected, read to describe it.
    bool invalid_type(std::string_view expected);
    bool sequence_items(Visit each);

    std::string_view text_;
    std::size_t pos_ = 0;
    Fault fault_;
};

}  // namespace ostrel::json
