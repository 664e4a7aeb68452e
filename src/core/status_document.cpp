#include "core/status_document.hpp"

#include "core/json_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

// The two records of the router's status document, read through the strict
// JSON reader: each as an object of named members or as an array of its
// fields in order.

namespace ostrel {
namespace {

constexpr std::string_view router_name = "struct RouterStatusDto";
constexpr std::string_view backend_name = "struct BackendStatusDto";

bool backend_members(json::Reader& reader, BackendStatusDto& out) {
    bool has_url = false;
    bool has_healthy = false;
    bool has_active_requests = false;
    const bool read = reader.members([&](std::string_view name) {
        if (name == "url") return reader.field(has_url, name) && reader.string_value(out.url);
        if (name == "healthy") return reader.field(has_healthy, name) && reader.bool_value(out.healthy);
        if (name == "active_requests") {
            return reader.field(has_active_requests, name) && reader.u64_value(out.active_requests);
        }
        return reader.skip_member();
    });
    if (!read) return false;
    if (!has_url) return reader.missing_field("url");
    if (!has_healthy) return reader.missing_field("healthy");
    if (!has_active_requests) return reader.missing_field("active_requests");
    return true;
}

bool backend_elements(json::Reader& reader, BackendStatusDto& out) {
    bool first = true;
    return reader.element(first, 0, backend_name, 3) && reader.string_value(out.url) &&
           reader.element(first, 1, backend_name, 3) && reader.bool_value(out.healthy) &&
           reader.element(first, 2, backend_name, 3) && reader.u64_value(out.active_requests);
}

bool backend(json::Reader& reader, BackendStatusDto& out) {
    return reader.record(
        backend_name, [&] { return backend_members(reader, out); }, [&] { return backend_elements(reader, out); });
}

bool backends(json::Reader& reader, std::vector<BackendStatusDto>& out) {
    return reader.sequence([&] { return backend(reader, out.emplace_back()); });
}

bool router_members(json::Reader& reader, RouterStatusDto& out) {
    bool has_preferred = false;
    bool has_backends = false;
    const bool read = reader.members([&](std::string_view name) {
        if (name == "preferred_backend") {
            return reader.field(has_preferred, name) && reader.optional_string_value(out.preferred_backend);
        }
        if (name == "backends") return reader.field(has_backends, name) && backends(reader, out.backends);
        return reader.skip_member();
    });
    if (!read) return false;
    if (!has_backends) return reader.missing_field("backends");
    return true;
}

bool router_elements(json::Reader& reader, RouterStatusDto& out) {
    bool first = true;
    return reader.element(first, 0, router_name, 2) && reader.optional_string_value(out.preferred_backend) &&
           reader.element(first, 1, router_name, 2) && backends(reader, out.backends);
}

// Whether a member name is that field's: a compare of known length, which
// the compiler writes out in place.
template <std::size_t N>
bool named(std::string_view name, const char (&field)[N]) {
    return name.size() == N - 1 && std::memcmp(name.data(), field, N - 1) == 0;
}

// The scan: a cursor over the text that gives up (false) at the first byte
// it does not take, leaving every decision about a fault to the exact reader.
class Scan {
public:
    explicit Scan(std::string_view text) : text_(text) {}

    bool document(RouterStatusDto& out) {
        if (!consume('{')) return false;
        bool has_preferred = false;
        bool has_backends = false;
        const bool read = members([&](std::string_view name) {
            if (named(name, "preferred_backend")) {
                if (has_preferred) return false;
                has_preferred = true;
                if (peek() == 'n') {
                    out.preferred_backend.reset();
                    return literal("null");
                }
                if (!out.preferred_backend) out.preferred_backend.emplace();
                return string(*out.preferred_backend);
            }
            if (named(name, "backends")) {
                if (has_backends) return false;
                has_backends = true;
                return backends(out.backends);
            }
            return skip_value(0);
        });
        if (!read || !has_backends) return false;
        if (!has_preferred) out.preferred_backend.reset();
        skip_whitespace();
        return pos_ == text_.size();
    }

private:
    // Deeper values go to the exact reader, which skips any depth.
    static constexpr int max_depth = 32;

    // Every structural byte and the first byte of every value is above the
    // space: one compare settles the usual case, a byte that is not white.
    void skip_whitespace() {
        while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) <= ' ') {
            const char c = text_[pos_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
            ++pos_;
        }
    }
    // The next byte after white space, NUL at the end.
    char peek() {
        skip_whitespace();
        return pos_ < text_.size() ? text_[pos_] : '\0';
    }
    bool consume(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {  // no white space before it, the usual case
            ++pos_;
            return true;
        }
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    // A string without escapes, its opening quote not yet read: member names.
    bool plain_string(std::string_view& out) {
        if (!consume('"')) return false;
        const std::size_t start = pos_;
        pos_ = json::end_of_run(text_, pos_);
        if (pos_ == text_.size() || text_[pos_] != '"') return false;
        out = text_.substr(start, pos_ - start);
        ++pos_;
        return true;
    }
    // Any string, decoded into `out`; one with escapes is decoded by the
    // exact reader, so both read it alike. A skipped string (Keep false) is
    // copied only when it has escapes.
    template <bool Keep = true>
    bool string(std::string& out) {
        if (!consume('"')) return false;
        const std::size_t start = pos_;
        pos_ = json::end_of_run(text_, pos_);
        if (pos_ < text_.size() && text_[pos_] == '"') {
            if constexpr (Keep) out.assign(text_.substr(start, pos_ - start));
            ++pos_;
            return true;
        }
        if (pos_ == text_.size() || text_[pos_] != '\\') return false;
        json::Reader exact(text_.substr(start - 1));
        out.clear();
        if (!exact.string_value(out)) return false;
        pos_ = start - 1 + exact.position();
        return true;
    }
    // The members of an object whose brace is read, each name to `each`.
    template <class Each>
    bool members(Each&& each) {
        if (consume('}')) return true;
        for (;;) {
            std::string_view name;
            if (!plain_string(name) || !consume(':') || !each(name)) return false;
            if (consume(',')) continue;
            return consume('}');
        }
    }
    // Into the entries already there first: their strings keep their buffers.
    bool backends(std::vector<BackendStatusDto>& out) {
        if (!consume('[')) return false;
        std::size_t count = 0;
        bool read = consume(']');
        while (!read) {
            if (!backend(count < out.size() ? out[count] : out.emplace_back())) return false;
            ++count;
            if (consume(',')) continue;
            if (!consume(']')) return false;
            read = true;
        }
        out.resize(count);
        return true;
    }
    bool backend(BackendStatusDto& out) {
        if (!consume('{')) return false;
        bool has_url = false;
        bool has_healthy = false;
        bool has_active_requests = false;
        return members([&](std::string_view name) {
                   if (named(name, "url")) return !std::exchange(has_url, true) && string(out.url);
                   if (named(name, "healthy")) {
                       if (std::exchange(has_healthy, true)) return false;
                       out.healthy = peek() == 't';
                       return out.healthy ? literal("true") : literal("false");
                   }
                   if (named(name, "active_requests")) {
                       return !std::exchange(has_active_requests, true) && u64(out.active_requests);
                   }
                   return skip_value(1);
               }) &&
               has_url && has_healthy && has_active_requests;
    }
    // A plain integer in range: no sign, fraction or exponent.
    bool u64(std::uint64_t& out) {
        skip_whitespace();
        const std::size_t start = pos_;
        std::uint64_t value = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            const auto digit = static_cast<unsigned>(text_[pos_] - '0');
            if (value > (UINT64_MAX - digit) / 10) return false;
            value = value * 10 + digit;
            ++pos_;
        }
        const std::size_t digits = pos_ - start;
        if (digits == 0 || (digits > 1 && text_[start] == '0')) return false;
        if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) return false;
        out = value;
        return true;
    }
    bool digits() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        return pos_ > start;
    }
    bool skip_number() {
        if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
        const std::size_t start = pos_;
        if (!digits() || (pos_ - start > 1 && text_[start] == '0')) return false;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (!digits()) return false;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (!digits()) return false;
        }
        return true;
    }
    bool skip_value(int depth) {
        switch (peek()) {
        case 'n': return literal("null");
        case 't': return literal("true");
        case 'f': return literal("false");
        case '"': return string<false>(scratch_);
        case '[': {
            ++pos_;
            if (depth == max_depth) return false;
            if (consume(']')) return true;
            for (;;) {
                if (!skip_value(depth + 1)) return false;
                if (consume(',')) continue;
                return consume(']');
            }
        }
        case '{': {
            ++pos_;
            return depth < max_depth && members([&](std::string_view) { return skip_value(depth + 1); });
        }
        default: return skip_number();
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string scratch_;  // skipped strings with escapes
};

}  // namespace

std::optional<std::string> read_status_document(std::string_view text, RouterStatusDto& into) {
    if (Scan(text).document(into)) return std::nullopt;
    auto exact = read_status_document_exactly(text);
    if (auto* document = std::get_if<RouterStatusDto>(&exact)) {
        into = std::move(*document);
        return std::nullopt;
    }
    return std::move(std::get<std::string>(exact));
}

std::optional<RouterStatusDto> scan_status_document(std::string_view text) {
    RouterStatusDto document;
    if (!Scan(text).document(document)) return std::nullopt;
    return document;
}

std::variant<RouterStatusDto, std::string> read_status_document(std::string_view text) {
    if (auto document = scan_status_document(text)) return std::move(*document);
    return read_status_document_exactly(text);
}

std::variant<RouterStatusDto, std::string> read_status_document_exactly(std::string_view text) {
    json::Reader reader(text);
    RouterStatusDto document;
    const bool ok = reader.record(
                        router_name, [&] { return router_members(reader, document); },
                        [&] { return router_elements(reader, document); }) &&
                    reader.end_of_document();
    if (!ok) return reader.describe_fault();
    return document;
}

}  // namespace ostrel
