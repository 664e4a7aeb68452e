/*
 * Turns status text into a RouterStatusDto, or into a description of what is wrong with it. Both
 * read_status_document overloads try the fast scan first and fall back to the exact reader, which
 * starts again from the first byte with a fresh document. There one json::Reader is handed down
 * from router to backend list to backend, and a false return stops the chain, leaving that reader
 * to describe the fault.
 */
#include "core/status_document.hpp"

#include "core/json_reader.hpp"

#include <utility>

// The two records of the router's status document, read through the strict
// JSON reader: each as an object of named members or as an array of its
// fields in order. The one-pass scan for the common case is in
// status_document_scan.cpp.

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
    // The flags are tested only after the whole object is read, since members may come in any
    // order. With several fields absent the first test decides: {"healthy":true} is reported for
    // url.
    if (!read) return false;
    if (!has_url) return reader.missing_field("url");
    if (!has_healthy) return reader.missing_field("healthy");
    if (!has_active_requests) return reader.missing_field("active_requests");
    return true;
}

bool backend_elements(json::Reader& reader, BackendStatusDto& out) {
    bool first = true;
    // Short-circuiting keeps the calls in place order, with `first` shared between them: ["u",
    // true, 3] fills url, then healthy, then active_requests with 3.
    return reader.element(first, 0, backend_name, 3) && reader.string_value(out.url) &&
           reader.element(first, 1, backend_name, 3) && reader.bool_value(out.healthy) &&
           reader.element(first, 2, backend_name, 3) && reader.u64_value(out.active_requests);
}

bool backend(json::Reader& reader, BackendStatusDto& out) {
    return reader.record(
        backend_name, [&] { return backend_members(reader, out); }, [&] { return backend_elements(reader, out); });
}

bool backends(json::Reader& reader, std::vector<BackendStatusDto>& out) {
    // Appends without clearing, so `out` must come in empty, as it does from a fresh document. The
    // reference is used only while its own entry is read, before another emplace_back can move the
    // list.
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
    // An absent preferred_backend is no fault: it stays nullopt, so {"backends":[]} is a complete
    // document.
    if (!has_backends) return reader.missing_field("backends");
    return true;
}

bool router_elements(json::Reader& reader, RouterStatusDto& out) {
    bool first = true;
    return reader.element(first, 0, router_name, 2) && reader.optional_string_value(out.preferred_backend) &&
           reader.element(first, 1, router_name, 2) && backends(reader, out.backends);
}

}  // namespace

std::optional<std::string> read_status_document(std::string_view text, RouterStatusDto& into, bool* unchanged) {
    if (scan_status_document(text, into, unchanged)) return std::nullopt;
    // The failed scan may have overwritten part of `into` and has already set `unchanged` to
    // false. The whole document is therefore replaced; on a fault `into` keeps whatever the scan
    // left.
    auto exact = read_status_document_exactly(text);
    if (auto* document = std::get_if<RouterStatusDto>(&exact)) {
        into = std::move(*document);
        return std::nullopt;
    }
    return std::move(std::get<std::string>(exact));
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
