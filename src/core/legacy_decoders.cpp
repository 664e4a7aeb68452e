#include "core/legacy_decoders.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/legacy_indexes.hpp"
#include "core/text.hpp"

// Each decoder follows the Standard's algorithm over the whole body at once.
// Where the algorithm keeps a lead byte and waits for the next call, these
// look ahead; where it prepends bytes to the stream, they step back to those
// bytes, which are always the ones just read.

namespace ostrel {

namespace {

using legacy_indexes::Index;

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

unsigned byte_at(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

bool in(unsigned b, unsigned low, unsigned high) { return b >= low && b <= high; }

// 0 where the index has no code point for the pointer.
char32_t code_point(const Index& index, std::size_t pointer) {
    if (pointer < index.first || pointer - index.first >= index.code_points.size()) return 0;
    return index.code_points[pointer - index.first];
}

char32_t big5_code_point(std::size_t pointer) {
    const Index index = legacy_indexes::big5();
    const char32_t c = code_point(index, pointer);
    if (c == 0) return 0;
    const std::size_t i = pointer - index.first;
    const bool plane2 = (legacy_indexes::big5_plane2()[i / 8] >> (i % 8)) & 1;
    return plane2 ? c + 0x20000 : c;
}

// Index gb18030 ranges code point; 0 where there is none.
char32_t gb18030_ranges_code_point(std::uint32_t pointer) {
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
    if (pointer == 7457) return 0xE7C7;
    const auto ranges = legacy_indexes::gb18030_ranges();
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), pointer,
                                        [](std::uint32_t p, const legacy_indexes::Range& r) { return p < r.pointer; });
    const auto& range = *(after - 1);  // the first range starts at pointer 0
    return range.code_point + (pointer - range.pointer);
}

class Output {
public:
    explicit Output(std::size_t input_size) { text_.reserve(input_size + input_size / 2); }
    void put(char32_t c) {
        if (c < 0x80) {
            text_ += static_cast<char>(c);
        } else {
            append_utf8(text_, c);
        }
    }
    void error() { text_ += replacement_character; }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

// Every decoder but iso-2022-jp ends a lead and a trail byte alike: the code
// point, or an error that gives the trail byte back when it is ASCII.
// Returns how many bytes the pair consumed.
std::size_t end_pair(Output& out, char32_t c, unsigned trail) {
    if (c != 0) {
        out.put(c);
        return 2;
    }
    out.error();
    return trail < 0x80 ? 1 : 2;
}

std::string decode_shift_jis(std::string_view bytes) {
    Output out(bytes.size());
    const Index jis0208 = legacy_indexes::jis0208();
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned b = byte_at(bytes, i);
        if (b <= 0x80) {
            out.put(b);
            ++i;
        } else if (in(b, 0xA1, 0xDF)) {
            out.put(0xFF61 - 0xA1 + b);
            ++i;
        } else if (in(b, 0x81, 0x9F) || in(b, 0xE0, 0xFC)) {
            if (i + 1 == bytes.size()) {
                out.error();
                break;
            }
            const unsigned trail = byte_at(bytes, i + 1);
            char32_t c = 0;
            if (in(trail, 0x40, 0x7E) || in(trail, 0x80, 0xFC)) {
                const unsigned pointer = (b - (b < 0xA0 ? 0x81 : 0xC1)) * 188 + trail - (trail < 0x7F ? 0x40 : 0x41);
                // The end-user-defined area maps onto the Private Use Area.
                c = in(pointer, 8836, 10715) ? char32_t{0xE000 - 8836 + pointer} : code_point(jis0208, pointer);
            }
            i += end_pair(out, c, trail);
        } else {
            out.error();
            ++i;
        }
    }
    return out.take();
}

std::string decode_euc_jp(std::string_view bytes) {
    Output out(bytes.size());
    const Index jis0208 = legacy_indexes::jis0208();
    const Index jis0212 = legacy_indexes::jis0212();
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned b = byte_at(bytes, i);
        if (b < 0x80) {
            out.put(b);
            ++i;
            continue;
        }
        if (b != 0x8E && b != 0x8F && !in(b, 0xA1, 0xFE)) {
            out.error();
            ++i;
            continue;
        }
        if (i + 1 == n) {
            out.error();
            break;
        }
        const unsigned second = byte_at(bytes, i + 1);
        if (b == 0x8E && in(second, 0xA1, 0xDF)) {
            out.put(0xFF61 - 0xA1 + second);
            i += 2;
        } else if (b == 0x8F && in(second, 0xA1, 0xFE)) {
            // JIS X 0212: a third byte follows, read against the second.
            if (i + 2 == n) {
                out.error();
                break;
            }
            const unsigned third = byte_at(bytes, i + 2);
            const char32_t c = in(third, 0xA1, 0xFE) ? code_point(jis0212, (second - 0xA1) * 94 + third - 0xA1) : 0;
            i += 1 + end_pair(out, c, third);
        } else {
            // 0x8E and 0x8F before a byte outside their ranges come here too,
            // and since they are not in 0xA1-0xFE give no code point.
            const char32_t c =
                in(b, 0xA1, 0xFE) && in(second, 0xA1, 0xFE) ? code_point(jis0208, (b - 0xA1) * 94 + second - 0xA1) : 0;
            i += end_pair(out, c, second);
        }
    }
    return out.take();
}

std::string decode_iso_2022_jp(std::string_view bytes) {
    enum class State { ascii, roman, katakana, lead_byte, trail_byte, escape_start, escape };
    Output out(bytes.size());
    const Index jis0208 = legacy_indexes::jis0208();
    State state = State::ascii;
    State output_state = State::ascii;
    unsigned lead = 0;
    bool output_flag = false;  // set right after an escape sequence
    const std::size_t n = bytes.size();
    // i == n is the end of the stream, which some states read again.
    for (std::size_t i = 0;;) {
        const bool end = i == n;
        const unsigned b = end ? 0 : byte_at(bytes, i);
        switch (state) {
        case State::ascii:
        case State::roman:
        case State::katakana:
        case State::lead_byte:
            if (end) return out.take();
            ++i;
            if (b == 0x1B) {
                state = State::escape_start;
                break;
            }
            output_flag = false;
            if (state == State::lead_byte) {
                if (in(b, 0x21, 0x7E)) {
                    lead = b;
                    state = State::trail_byte;
                } else {
                    out.error();
                }
            } else if (state == State::katakana) {
                if (in(b, 0x21, 0x5F)) {
                    out.put(0xFF61 - 0x21 + b);
                } else {
                    out.error();
                }
            } else if (b <= 0x7F && b != 0x0E && b != 0x0F) {
                if (state == State::roman && b == 0x5C) {
                    out.put(0xA5);
                } else if (state == State::roman && b == 0x7E) {
                    out.put(0x203E);
                } else {
                    out.put(b);
                }
            } else {
                out.error();
            }
            break;
        case State::trail_byte:
            // At the end the error comes first; the end is then read again
            // in the lead byte state.
            state = State::lead_byte;
            if (end) {
                out.error();
                break;
            }
            ++i;
            if (b == 0x1B) {
                state = State::escape_start;
                out.error();
            } else if (in(b, 0x21, 0x7E)) {
                const char32_t c = code_point(jis0208, (lead - 0x21) * 94 + b - 0x21);
                if (c != 0) {
                    out.put(c);
                } else {
                    out.error();
                }
            } else {
                out.error();
            }
            break;
        case State::escape_start:
            if (!end && (b == 0x24 || b == 0x28)) {
                lead = b;
                state = State::escape;
                ++i;
                break;
            }
            // The byte is read again in the state before the escape.
            output_flag = false;
            state = output_state;
            out.error();
            break;
        case State::escape: {
            std::optional<State> next;
            if (!end) {
                if (lead == 0x28 && b == 0x42) next = State::ascii;
                if (lead == 0x28 && b == 0x4A) next = State::roman;
                if (lead == 0x28 && b == 0x49) next = State::katakana;
                if (lead == 0x24 && (b == 0x40 || b == 0x42)) next = State::lead_byte;
            }
            if (next) {
                ++i;
                state = output_state = *next;
                // Two escape sequences in a row: the second is an error.
                if (output_flag) out.error();
                output_flag = true;
                break;
            }
            // The lead and the byte are read again, from the lead on.
            --i;
            output_flag = false;
            state = output_state;
            out.error();
            break;
        }
        }
    }
}

// gb18030's decoder; gbk's is the same.
std::string decode_gb18030(std::string_view bytes) {
    Output out(bytes.size());
    const Index gb18030 = legacy_indexes::gb18030();
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned first = byte_at(bytes, i);
        if (first <= 0x80) {
            out.put(first == 0x80 ? char32_t{0x20AC} : char32_t{first});
            ++i;
            continue;
        }
        if (first == 0xFF) {
            out.error();
            ++i;
            continue;
        }
        if (i + 1 == n) {
            out.error();
            break;
        }
        const unsigned second = byte_at(bytes, i + 1);
        if (!in(second, 0x30, 0x39)) {
            char32_t c = 0;
            if (in(second, 0x40, 0x7E) || in(second, 0x80, 0xFE)) {
                c = code_point(gb18030, (first - 0x81) * 190 + second - (second < 0x7F ? 0x40 : 0x41));
            }
            i += end_pair(out, c, second);
            continue;
        }
        // Four bytes: a digit, a byte 0x81-0xFE and a digit follow the first.
        const bool third_fits = i + 2 < n && in(byte_at(bytes, i + 2), 0x81, 0xFE);
        if (!third_fits || i + 3 == n || !in(byte_at(bytes, i + 3), 0x30, 0x39)) {
            out.error();
            // Cut short by the end, the sequence is a single error; broken,
            // the bytes after the first are read again.
            if (i + 2 == n || (third_fits && i + 3 == n)) break;
            ++i;
            continue;
        }
        const std::uint32_t pointer = (first - 0x81) * (10 * 126 * 10) + (second - 0x30) * (10 * 126) +
                                      (byte_at(bytes, i + 2) - 0x81) * 10 + byte_at(bytes, i + 3) - 0x30;
        const char32_t c = gb18030_ranges_code_point(pointer);
        if (c != 0) {
            out.put(c);
        } else {
            out.error();
        }
        i += 4;
    }
    return out.take();
}

// Big5 and EUC-KR: ASCII, or a lead byte 0x81-0xFE and a trail byte, which
// `pair` turns into text, returning how many bytes it consumed.
template <typename Pair>
std::string decode_lead_trail(std::string_view bytes, Pair pair) {
    Output out(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned lead = byte_at(bytes, i);
        if (lead < 0x80) {
            out.put(lead);
            ++i;
        } else if (!in(lead, 0x81, 0xFE)) {
            out.error();
            ++i;
        } else if (i + 1 == bytes.size()) {
            out.error();
            break;
        } else {
            i += pair(out, lead, byte_at(bytes, i + 1));
        }
    }
    return out.take();
}

std::string decode_big5(std::string_view bytes) {
    return decode_lead_trail(bytes, [](Output& out, unsigned lead, unsigned trail) -> std::size_t {
        if (!in(trail, 0x40, 0x7E) && !in(trail, 0xA1, 0xFE)) return end_pair(out, 0, trail);
        const unsigned pointer = (lead - 0x81) * 157 + trail - (trail < 0x7F ? 0x40 : 0x62);
        // Four pointers stand for a letter and a combining mark.
        if (pointer == 1133 || pointer == 1135 || pointer == 1164 || pointer == 1166) {
            out.put(pointer < 1164 ? 0x00CA : 0x00EA);
            out.put(pointer == 1133 || pointer == 1164 ? 0x0304 : 0x030C);
            return 2;
        }
        return end_pair(out, big5_code_point(pointer), trail);
    });
}

std::string decode_euc_kr(std::string_view bytes) {
    const Index euc_kr = legacy_indexes::euc_kr();
    return decode_lead_trail(bytes, [&euc_kr](Output& out, unsigned lead, unsigned trail) {
        const char32_t c = in(trail, 0x41, 0xFE) ? code_point(euc_kr, (lead - 0x81) * 190 + trail - 0x41) : 0;
        return end_pair(out, c, trail);
    });
}

}  // namespace

std::optional<std::string> decode_multi_byte(std::string_view encoding, std::string_view bytes) {
    if (encoding == "shift_jis") return decode_shift_jis(bytes);
    if (encoding == "euc-jp") return decode_euc_jp(bytes);
    if (encoding == "iso-2022-jp") return decode_iso_2022_jp(bytes);
    if (encoding == "gbk" || encoding == "gb18030") return decode_gb18030(bytes);
    if (encoding == "big5") return decode_big5(bytes);
    if (encoding == "euc-kr") return decode_euc_kr(bytes);
    return std::nullopt;
}

}  // namespace ostrel
