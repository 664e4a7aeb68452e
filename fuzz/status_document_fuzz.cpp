// The status document reader on arbitrary bodies. Beyond not crashing:
// - trailing JSON white space never changes an accepted document, never
//   makes a refused one accepted, and leaves a refusal met before the end of
//   the text as it was;
// - every refusal names a position inside the text;
// - the quick scan and the exact reader agree: what the scan reads, the
//   exact reader reads as the same records, and every refusal is the exact
//   reader's;
// - reading into the document of the input before (as the watch reads each
//   poll into the last one's) gives what a fresh read gives;
// - an accepted document, written out again in each JSON form the reader
//   takes (members in order, shuffled with extra members and \u escapes,
//   arrays), reads back as the same records.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/status_document.hpp"
#include "fuzz_support.hpp"

namespace {

using ostrel::BackendStatusDto;
using ostrel::RouterStatusDto;

struct Style {
    bool ascii_only = false;  // every non-ASCII character as \u escapes
    bool reorder = false;     // members in reverse order, with unknown members between
    bool arrays = false;      // records in their array form
    bool omit_null = false;   // leave out an empty preferred_backend instead of null
};

void append_hex4(std::string& out, unsigned v) {
    constexpr char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(v >> shift) & 0xF];
}

void append_string(std::string& out, std::string_view s, const Style& style) {
    out += '"';
    if (style.ascii_only) {
        const auto points = fuzz::code_points(s);
        for (const char32_t c : *points) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c >= 0x20 && c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x10000) {
                append_hex4(out, c);
            } else {
                append_hex4(out, 0xD800 + ((c - 0x10000) >> 10));
                append_hex4(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
            }
        }
    } else {
        for (const char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            if (ch == '"' || ch == '\\') {
                out += '\\';
                out += ch;
            } else if (c < 0x20) {
                append_hex4(out, c);
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void append_number(std::string& out, std::uint64_t n) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

// A member the reader must skip, with a value that stresses the skipping.
constexpr std::string_view unknown_member = R"("extra": [{"url": 1, "backends": null}, -0.5e-3, "\u00e9\"", true],)";

void append_backend(std::string& out, const BackendStatusDto& b, const Style& style) {
    if (style.arrays) {
        out += '[';
        append_string(out, b.url, style);
        out += b.healthy ? ", true, " : ", false, ";
        append_number(out, b.active_requests);
        out += ']';
        return;
    }
    out += '{';
    if (style.reorder) {
        out += "\"active_requests\":";
        append_number(out, b.active_requests);
        out += ",\n\t";
        out += unknown_member;
        out += b.healthy ? "\"healthy\" : true , " : "\"healthy\" : false , ";
        out += "\"url\":";
        append_string(out, b.url, style);
    } else {
        out += "\"url\":";
        append_string(out, b.url, style);
        out += b.healthy ? ",\"healthy\":true" : ",\"healthy\":false";
        out += ",\"active_requests\":";
        append_number(out, b.active_requests);
    }
    out += '}';
}

std::string encode(const RouterStatusDto& doc, const Style& style) {
    std::string backends = "[";
    for (std::size_t i = 0; i < doc.backends.size(); ++i) {
        if (i != 0) backends += ", ";
        append_backend(backends, doc.backends[i], style);
    }
    backends += ']';

    std::string preferred;
    if (doc.preferred_backend) {
        append_string(preferred, *doc.preferred_backend, style);
    } else {
        preferred = "null";
    }

    if (style.arrays) return "[" + preferred + "," + backends + "]";
    std::string out = "{";
    if (style.reorder) {
        out += "\"backends\": " + backends + ", ";
        out += unknown_member;
        if (doc.preferred_backend || !style.omit_null) out += " \"preferred_backend\": " + preferred + ", ";
        out += R"("backends_": {})";
    } else {
        if (doc.preferred_backend || !style.omit_null) out += "\"preferred_backend\":" + preferred + ",";
        out += "\"backends\":" + backends;
    }
    out += '}';
    return out;
}

bool all_strings_valid_utf8(const RouterStatusDto& doc) {
    if (doc.preferred_backend && !fuzz::valid_utf8(*doc.preferred_backend)) return false;
    return std::all_of(doc.backends.begin(), doc.backends.end(),
                       [](const BackendStatusDto& b) { return fuzz::valid_utf8(b.url); });
}

// "... at line L column C", with L an existing line and C at most one past
// its end. True when the position is the end of the text.
bool check_position(std::string_view text, std::string_view message) {
    const auto at = message.rfind(" at line ");
    FUZZ_CHECK(at != std::string_view::npos && at > 0);
    const auto rest = message.substr(at + 9);
    const auto column_at = rest.find(" column ");
    FUZZ_CHECK(column_at != std::string_view::npos);
    std::size_t line = 0, column = 0;
    const auto l = std::from_chars(rest.data(), rest.data() + column_at, line);
    FUZZ_CHECK(l.ec == std::errc() && l.ptr == rest.data() + column_at);
    const auto c = std::from_chars(rest.data() + column_at + 8, rest.data() + rest.size(), column);
    FUZZ_CHECK(c.ec == std::errc() && c.ptr == rest.data() + rest.size());
    FUZZ_CHECK(line >= 1);

    std::size_t start = 0;
    for (std::size_t n = 1; n < line; ++n) {
        start = text.find('\n', start);
        FUZZ_CHECK(start != std::string_view::npos);
        ++start;
    }
    const auto end = std::min(text.find('\n', start), text.size());
    FUZZ_CHECK(column <= end - start + 1);
    return end == text.size() && column >= end - start;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = fuzz::as_text(data, size);
    const auto result = ostrel::read_status_document(body);
    const auto exact = ostrel::read_status_document_exactly(body);
    FUZZ_CHECK(result == exact);
    if (const auto scanned = ostrel::scan_status_document(body)) {
        FUZZ_CHECK(std::holds_alternative<RouterStatusDto>(exact) && std::get<RouterStatusDto>(exact) == *scanned);
    }
    // Whatever the input before left in it.
    static RouterStatusDto reused;
    const RouterStatusDto before = reused;
    bool unchanged = false;
    if (const auto fault = ostrel::read_status_document(body, reused, &unchanged)) {
        FUZZ_CHECK(std::holds_alternative<std::string>(exact) && std::get<std::string>(exact) == *fault);
        FUZZ_CHECK(!unchanged);
    } else {
        FUZZ_CHECK(std::holds_alternative<RouterStatusDto>(exact) && std::get<RouterStatusDto>(exact) == reused);
        // Said to be the document there before: it must be.
        if (unchanged) FUZZ_CHECK(before == reused);
        // Read again: a document the scan reads, with no escapes, is known the same.
        FUZZ_CHECK(!ostrel::read_status_document(body, reused, &unchanged));
        FUZZ_CHECK(std::get<RouterStatusDto>(exact) == reused);
        if (ostrel::scan_status_document(body) && body.find('\\') == std::string_view::npos) FUZZ_CHECK(unchanged);
    }

    const std::string padded = std::string(body) + " \n\t\r ";
    const auto padded_result = ostrel::read_status_document(padded);

    if (const auto* error = std::get_if<std::string>(&result)) {
        const bool at_end = check_position(body, *error);
        FUZZ_CHECK(std::holds_alternative<std::string>(padded_result));
        // Only a refusal met at the very end of the text may change with the
        // padding (the reader then sees white space instead of the end).
        if (!at_end) FUZZ_CHECK(padded_result == result);
        return 0;
    }
    FUZZ_CHECK(padded_result == result);

    const auto& doc = std::get<RouterStatusDto>(result);
    const bool unicode = all_strings_valid_utf8(doc);
    for (int variant = 0; variant < 16; ++variant) {
        const Style style{(variant & 1) != 0, (variant & 2) != 0, (variant & 4) != 0, (variant & 8) != 0};
        if (style.ascii_only && !unicode) continue;
        if (style.arrays && (style.reorder || style.omit_null)) continue;
        const std::string again = encode(doc, style);
        const auto reread = ostrel::read_status_document(again);
        FUZZ_CHECK(reread == ostrel::read_status_document_exactly(again));
        if (reread != result) {
            std::fprintf(stderr, "re-encoded: %s\n", again.c_str());
            if (const auto* e = std::get_if<std::string>(&reread)) std::fprintf(stderr, "refused: %s\n", e->c_str());
        }
        FUZZ_CHECK(reread == result);
    }
    return 0;
}
