// UTS #46 ToASCII (Unicode IDNA Compatibility Processing) with the flags of
// the URL Standard, over the generated tables of core/idna_tables.cpp:
// mapping, NFC, the validity criteria, the Bidi rule (RFC 5893), the joiner
// contexts (RFC 5892 appendix A) and Punycode (RFC 3492).
#include "core/idna.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/idna_tables.hpp"
#include "core/text.hpp"

namespace ostrel::idna {
namespace {

namespace t = idna_tables;
using Label = std::u32string;

// ---- Table look-ups ----------------------------------------------------------------------

// The value of the run holding `c` in a table packed as start << bits | value.
unsigned run_value(std::span<const std::uint32_t> runs, char32_t c, unsigned bits) {
    // Filling the value bits with ones puts the key at or above a run starting at `c`, whatever
    // its value, so upper_bound stops just past the run that holds `c` and the entry before it is
    // the answer.
    const std::uint32_t key = (static_cast<std::uint32_t>(c) << bits) | ((1u << bits) - 1);
    const auto it = std::upper_bound(runs.begin(), runs.end(), key);
    return *(it - 1) & ((1u << bits) - 1);  // the first run starts at U+0000
}

// The numbers are those of the two-bit status field in the packed mapping runs; mapping_of casts
// the field straight to this type, so they must stay in step with the tables.
enum Status : unsigned { valid = 0, mapped = 1, ignored = 2, disallowed = 3 };

struct Mapping {
    Status status;
    std::span<const char16_t> replacement;  // for `mapped`, UTF-16
};

void append_utf16(Label& out, std::span<const char16_t> utf16) {
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char32_t unit = utf16[i];
        // A surrogate pair takes two units, and `++i` consumes the second: D83D DE00 gives 0x10000
        // + (0x3D << 10) + 0x200 = U+1F600. A high surrogate in last place has no partner to read
        // and is appended as it is.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < utf16.size()) {
            out += 0x10000 + ((unit - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        } else {
            out += unit;
        }
    }
}

Mapping mapping_of(char32_t c) {
    const auto runs = t::mapping_runs();
    // A code point needs 21 bits and status plus length 11, so the key exactly fills 32 bits; the
    // tables have no room for a wider field.
    const auto it = std::upper_bound(runs.begin(), runs.end(), (static_cast<std::uint32_t>(c) << 11) | 0x7FF) - 1;
    const auto status = static_cast<Status>((*it >> 9) & 3);
    if (status != mapped) return {status, {}};
    // The offsets run parallel to the mapping runs, so the run's own index finds its offset. Every
    // code point of a mapped run therefore shares one replacement, whose length is the low nine
    // bits.
    const auto offset = t::mapping_offsets()[static_cast<std::size_t>(it - runs.begin())];
    return {status, t::replacement_pool().subspan(offset, *it & 0x1FF)};
}

unsigned combining_class(char32_t c) {
    // No character below U+0300 has a non-zero combining class, so ASCII and Latin-1 text skips
    // the search.
    if (c < 0x300) return 0;
    return run_value(t::combining_class_runs(), c, 8);
}
t::BidiClass bidi_class(char32_t c) { return static_cast<t::BidiClass>(run_value(t::bidi_class_runs(), c, 4)); }
t::JoiningType joining_type(char32_t c) { return static_cast<t::JoiningType>(run_value(t::joining_type_runs(), c, 3)); }
bool is_mark(char32_t c) { return c >= 0x300 && run_value(t::mark_runs(), c, 1) != 0; }

// ---- NFC ---------------------------------------------------------------------------------

constexpr char32_t hangul_s = 0xAC00, hangul_l = 0x1100, hangul_v = 0x1161, hangul_t = 0x11A7;
constexpr char32_t hangul_t_count = 28, hangul_n_count = 21 * 28, hangul_s_count = 19 * 21 * 28;

char32_t composite_of(std::uint64_t decomposition) { return static_cast<char32_t>(decomposition >> 42); }
char32_t first_of(std::uint64_t decomposition) { return static_cast<char32_t>((decomposition >> 21) & 0x1FFFFF); }
char32_t second_of(std::uint64_t decomposition) { return static_cast<char32_t>(decomposition & 0x1FFFFF); }

// Appends the full canonical decomposition of `c`. Hangul syllables are computed rather than
// looked up: U+AC01 has index 1, which gives U+1100, U+1161 and, as 1 % 28 is not 0, U+11A8.
void decompose(char32_t c, Label& out) {
    if (c >= hangul_s && c < hangul_s + hangul_s_count) {
        const char32_t index = c - hangul_s;
        out += hangul_l + index / hangul_n_count;
        out += hangul_v + (index % hangul_n_count) / hangul_t_count;
        if (index % hangul_t_count != 0) out += hangul_t + index % hangul_t_count;
        return;
    }
    const auto d = t::decompositions();
    // With the lower 42 bits zero the key is no greater than any entry for `c`, so lower_bound
    // lands on that entry if there is one; otherwise it lands on another character's entry or the
    // end, which the next test catches.
    const auto it = std::lower_bound(d.begin(), d.end(), std::uint64_t{c} << 42);
    if (it == d.end() || composite_of(*it) != c) {
        out += c;
        return;
    }
    // An entry goes down one level only, so both halves are decomposed again: U+1EA5 gives U+00E2
    // and U+0301, and U+00E2 in turn gives "a" and U+0302.
    decompose(first_of(*it), out);
    if (second_of(*it) != 0) decompose(second_of(*it), out);
}

// The primary composite of a pair, 0 when there is none.
char32_t compose(char32_t a, char32_t b) {
    if (a >= hangul_l && a < hangul_l + 19 && b >= hangul_v && b < hangul_v + 21) {
        return hangul_s + ((a - hangul_l) * 21 + (b - hangul_v)) * hangul_t_count;
    }
    // Only a syllable without a trailing consonant can take one, hence the remainder test. `b >
    // hangul_t` shuts out the index 0 that stands for "none": U+AC00 with U+11A8 gives U+AC01.
    if (a >= hangul_s && a < hangul_s + hangul_s_count && (a - hangul_s) % hangul_t_count == 0 && b > hangul_t &&
        b < hangul_t + hangul_t_count) {
        return a + (b - hangul_t);
    }
    const auto d = t::decompositions();
    const auto pairs = t::compositions();
    // The pairs sort as first << 21 | second, the low bits of each entry.
    const std::uint64_t pair = (std::uint64_t{a} << 21) | b;
    constexpr std::uint64_t pair_bits = (std::uint64_t{1} << 42) - 1;
    // `pairs` holds indexes into `d`, not entries. The comparison has to mask off the composite in
    // the high bits, since the order is by pair alone.
    const auto it = std::lower_bound(pairs.begin(), pairs.end(), pair,
                                     [&](std::uint16_t i, std::uint64_t p) { return (d[i] & pair_bits) < p; });
    if (it == pairs.end() || (d[*it] & pair_bits) != pair) return 0;
    return composite_of(d[*it]);
}

// Works in three passes over one buffer: decompose everything, put the marks in canonical order,
// then compose in place. Composition relies on the sorted marks, so the passes can't be swapped.
Label nfc(const Label& s) {
    Label out;
    out.reserve(s.size());
    for (const char32_t c : s) decompose(c, out);
    // Canonical order: a stable sort of each run of non-starters by class.
    for (std::size_t i = 0; i < out.size();) {
        if (combining_class(out[i]) == 0) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < out.size() && combining_class(out[end]) != 0) ++end;
        if (end - i > 1) {
            // The sort must be stable: marks of equal class interact, and their order carries
            // meaning.
            std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(end),
                             [](char32_t a, char32_t b) { return combining_class(a) < combining_class(b); });
        }
        i = end;
    }
    if (out.empty()) return out;
    // Canonical composition: each character joins the last starter unless
    // a character of the same or a higher class (or a starter) stands between.
    std::size_t starter = 0;
    // 256 is above any 8-bit class and says that the text opens with a non-starter, so the second
    // character is not composed with it.
    unsigned last_class = combining_class(out[0]) == 0 ? 0 : 256;
    std::size_t kept = 1;
    for (std::size_t i = 1; i < out.size(); ++i) {
        const char32_t c = out[i];
        const unsigned cc = combining_class(c);
        const char32_t composite = last_class == 256 ? 0 : compose(out[starter], c);
        // `last_class` is the class of the last character kept after the starter, 0 when none
        // stands between. "a", U+0305, U+0301 stays uncomposed: both marks have class 230, and 230
        // < 230 fails.
        if (composite != 0 && (last_class < cc || last_class == 0)) {
            // The absorbed character is not kept, so `last_class` stays as it was and the next
            // mark is tried against the new composite: "a", U+0302, U+0301 becomes U+00E2, then
            // U+1EA5.
            out[starter] = composite;
            continue;
        }
        if (cc == 0) starter = kept;
        last_class = cc;
        // `kept` never passes `i`, so writing here can't overwrite a character still to be read.
        out[kept++] = c;
    }
    out.resize(kept);
    return out;
}

// ---- Punycode ----------------------------------------------------------------------------

constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700, initial_bias = 72,
                        initial_n = 0x80, maxint = 0xFFFFFFFF;

// Derives the next bias from the delta just coded. Encoder and decoder must call it with the same
// values, or their thresholds drift apart. The first delta is damped harder: 745 with 6 points
// becomes 745 / 700 = 1, and the bias 36 * 1 / 39 = 0.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
        delta /= base - tmin;
        k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
}

// The comparisons avoid a subtraction that would wrap below zero. With the initial bias 72,
// positions 36 and 72 give 1, and 108, being at least 98, gives 26.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
    return k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
}

// Decodes the part after "xn--". For "bcher-kva" the digits 10, 21 and 0 make i = 10 + 21 * 35 =
// 745; with length 6, n becomes 128 + 124 = U+00FC and the index 745 % 6 = 1, which gives
// "bücher".
std::optional<Label> punycode_decode(std::u32string_view in) {
    Label out;
    // The last hyphen is the delimiter, as the ASCII part may hold hyphens of its own while the
    // digits after it can't.
    const auto delimiter = in.rfind(U'-');
    std::size_t pos = 0;
    if (delimiter != std::u32string_view::npos) {
        for (std::size_t j = 0; j < delimiter; ++j) {
            if (in[j] >= 0x80) return std::nullopt;
            out += in[j];
        }
        pos = delimiter + 1;
    }
    std::uint32_t n = initial_n, i = 0, bias = initial_bias;
    while (pos < in.size()) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = base;; k += base) {
            if (pos >= in.size()) return std::nullopt;
            const char32_t c = in[pos++];
            std::uint32_t digit;
            if (c >= U'a' && c <= U'z') digit = c - U'a';
            else if (c >= U'A' && c <= U'Z') digit = c - U'A';
            else if (c >= U'0' && c <= U'9') digit = c - U'0' + 26;
            else return std::nullopt;
            // Checked before the multiplication, because unsigned arithmetic would wrap silently
            // and yield a wrong character instead of a failure.
            if (digit > (maxint - i) / w) return std::nullopt;
            i += digit * w;
            const std::uint32_t th = threshold(k, bias);
            if (digit < th) break;
            if (w > maxint / (base - th)) return std::nullopt;
            w *= base - th;
        }
        const auto length = static_cast<std::uint32_t>(out.size() + 1);
        bias = adapt(i - old_i, length, old_i == 0);
        if (i / length > maxint - n) return std::nullopt;
        n += i / length;
        i %= length;
        if (n > 0x10FFFF) return std::nullopt;
        out.insert(out.begin() + i, static_cast<char32_t>(n));
        // Steps past the inserted character. It also leaves `i` above zero, so `old_i == 0` picks
        // out the first insertion alone for adapt.
        ++i;
    }
    return out;
}

char digit_char(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::optional<std::string> punycode_encode(const Label& in) {
    std::string out;
    for (const char32_t c : in) {
        if (c < 0x80) out += static_cast<char>(c);
    }
    const auto basic = static_cast<std::uint32_t>(out.size());
    std::uint32_t handled = basic;
    // Without ASCII characters no delimiter is written, and the decoder then reads digits from the
    // start.
    if (basic > 0) out += '-';
    std::uint32_t n = initial_n, delta = 0, bias = initial_bias;
    while (handled < in.size()) {
        // Finds the smallest code point not yet handled. Characters are coded in ascending order
        // of value, as the decoder's `n` can only grow.
        char32_t m = 0x10FFFF;
        for (const char32_t c : in) {
            if (c >= n && c < m) m = c;
        }
        if (m - n > (maxint - delta) / (handled + 1)) return std::nullopt;
        delta += (m - n) * (handled + 1);
        n = m;
        for (const char32_t c : in) {
            // Each smaller character is already in place for the decoder and so counts as one
            // position to skip. A sum that wraps to 0 is an overflow.
            if (c < n && ++delta == 0) return std::nullopt;
            if (c != n) continue;
            std::uint32_t q = delta;
            for (std::uint32_t k = base;; k += base) {
                const std::uint32_t th = threshold(k, bias);
                if (q < th) break;
                // For "bücher" delta is 745: 1 + 744 % 35 = 10 is "k", 1 + 20 % 35 = 21 is "v",
                // and the remaining 0 ends as "a", hence "bcher-kva".
                out += digit_char(th + (q - th) % (base - th));
                q = (q - th) / (base - th);
            }
            out += digit_char(q);
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

// ---- Validity ----------------------------------------------------------------------------

bool has_ace_prefix(std::u32string_view label) {
    return label.size() >= 4 && label[0] == U'x' && label[1] == U'n' && label[2] == U'-' && label[3] == U'-';
}

// RFC 5892 appendix A: U+200C after a virama or between joining letters
// (transparent ones aside), U+200D after a virama.
bool joiners_in_context(const Label& label) {
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] != 0x200C && label[i] != 0x200D) continue;
        // Combining class 9 is that of the viramas; either joiner is accepted right after one,
        // without a look at the joining types.
        if (i > 0 && combining_class(label[i - 1]) == 9) continue;
        if (label[i] == 0x200D) return false;
        std::size_t before = i;
        while (before > 0 && joining_type(label[before - 1]) == t::JT) --before;
        if (before == 0) return false;
        const auto left = joining_type(label[before - 1]);
        if (left != t::JL && left != t::JD) return false;
        std::size_t after = i + 1;
        while (after < label.size() && joining_type(label[after]) == t::JT) ++after;
        if (after == label.size()) return false;
        const auto right = joining_type(label[after]);
        if (right != t::JR && right != t::JD) return false;
    }
    return true;
}

bool is_rtl(char32_t c) {
    const auto b = bidi_class(c);
    return b == t::R || b == t::AL || b == t::AN;
}

// The six conditions of RFC 5893 section 2, for a label of a name that has
// right-to-left text.
bool satisfies_bidi_rule(const Label& label) {
    using namespace t;
    // The label must not be empty; domain_to_ascii skips empty ones before calling.
    const auto first = bidi_class(label.front());
    if (first != L && first != R && first != AL) return false;
    std::size_t end = label.size();
    while (end > 0 && bidi_class(label[end - 1]) == NSM) --end;
    const auto last = end > 0 ? bidi_class(label[end - 1]) : NSM;
    if (first == L) {
        for (const char32_t c : label) {
            const auto b = bidi_class(c);
            if (b != L && b != EN && b != ES && b != CS && b != ET && b != ON && b != BN && b != NSM) return false;
        }
        return last == L || last == EN;
    }
    bool en = false, an = false;
    for (const char32_t c : label) {
        const auto b = bidi_class(c);
        if (b != R && b != AL && b != AN && b != EN && b != ES && b != CS && b != ET && b != ON && b != BN &&
            b != NSM) {
            return false;
        }
        en = en || b == EN;
        an = an || b == AN;
    }
    // European and Arabic-Indic digits may each occur in a right-to-left label, but not both
    // together.
    return (last == R || last == AL || last == EN || last == AN) && !(en && an);
}

// The validity criteria of every label but the Bidi rule, which needs the
// whole name. `decoded`: the label came from Punycode, so it must be NFC and
// may hold nothing that mapping would have changed. Without CheckHyphens no
// label may begin with "xn--": only a decoded one can, as "xn--xn--a--gua" does.
bool is_valid_label(const Label& label, bool decoded, Checks checks) {
    // Leaves before `front()` is called below, which needs at least one character.
    if (label.empty()) return true;
    if (decoded && nfc(label) != label) return false;
    if (has_ace_prefix(label) || is_mark(label.front())) return false;
    for (const char32_t c : label) {
        // For a decoded label this refuses what mapping would have altered: a Punycode label that
        // holds U+00DC fails, since that character maps to U+00FC.
        if (c == U'.' || mapping_of(c).status != valid) return false;
    }
    return !checks.joiners || joiners_in_context(label);
}

bool is_ascii(std::string_view s) {
    // `char` may be signed, so bytes from 0x80 up would compare as negative without the cast.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view utf8_domain, Checks checks) {
    if (is_ascii(utf8_domain)) {
        // Without an "xn--" label every step but lower-casing is void.
        std::string lower(utf8_domain);
        for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
        const bool ace = lower.starts_with("xn--") || lower.find(".xn--") != std::string::npos;
        if (!ace) return lower;
    } else if (!is_valid_utf8(utf8_domain)) {
        return std::nullopt;
    }

    // Map, then normalise.
    Label text;
    text.reserve(utf8_domain.size());
    for (std::size_t pos = 0; pos < utf8_domain.size();) {
        const char32_t c = next_code_point(utf8_domain, pos);
        const auto m = mapping_of(c);
        switch (m.status) {
        case valid: text += c; break;
        case mapped: append_utf16(text, m.replacement); break;
        case ignored: break;
        case disallowed: return std::nullopt;
        }
    }
    // Splitting has to wait until here, since mapping can create dots and prefixes: U+3002 maps to
    // "." and the full-width U+FF58 to "x".
    text = nfc(text);

    // Break into labels, decode the A-labels, check each label.
    struct Part {
        Label text;     // Unicode
        bool ace;       // came as "xn--": kept in its input form
        Label input;
    };
    std::vector<Part> parts;
    bool bidi_domain = false;
    for (std::size_t start = 0;;) {
        const auto dot = text.find(U'.', start);
        // After a final dot one more, empty label is taken, so "a." yields "a" and "" and keeps
        // its dot in the output.
        const auto end = dot == Label::npos ? text.size() : dot;
        Part part{text.substr(start, end - start), false, {}};
        if (has_ace_prefix(part.text)) {
            auto decoded = punycode_decode(std::u32string_view(part.text).substr(4));
            // An A-label stands for a label with something beyond ASCII.
            if (!decoded || std::all_of(decoded->begin(), decoded->end(), [](char32_t c) { return c < 0x80; })) {
                return std::nullopt;
            }
            // The input form must be moved out before the decoded text takes its place.
            part.input = std::move(part.text);
            part.text = std::move(*decoded);
            part.ace = true;
        }
        if (!is_valid_label(part.text, part.ace, checks)) return std::nullopt;
        // Looks at the decoded text, so a right-to-left label given in its "xn--" form counts too.
        bidi_domain = bidi_domain || std::any_of(part.text.begin(), part.text.end(), is_rtl);
        parts.push_back(std::move(part));
        if (dot == Label::npos) break;
        start = dot + 1;
    }
    // Waits until all labels are read, because right-to-left text in a later label puts the
    // earlier ones under the rule as well.
    if (checks.bidi && bidi_domain) {
        for (const auto& part : parts) {
            if (!part.text.empty() && !satisfies_bidi_rule(part.text)) return std::nullopt;
        }
    }

    // Encode.
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '.';
        const auto& part = parts[i];
        // The input form of an A-label is all ASCII, or punycode_decode would have failed, so it
        // is copied below and never encoded a second time.
        const Label& label = part.ace ? part.input : part.text;
        if (std::all_of(label.begin(), label.end(), [](char32_t c) { return c < 0x80; })) {
            for (const char32_t c : label) out += static_cast<char>(c);
            continue;
        }
        const auto encoded = punycode_encode(label);
        if (!encoded) return std::nullopt;
        out += "xn--";
        out += *encoded;
    }
    return out;
}

std::string_view unicode_version() { return idna_tables::unicode_version; }

}  // namespace ostrel::idna
