// The router's status document and its strict reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel {

struct BackendStatusDto {
    std::string url;
    bool healthy = false;
    std::uint64_t active_requests = 0;
    bool operator==(const BackendStatusDto&) const = default;
};

struct RouterStatusDto {
    std::optional<std::string> preferred_backend;
    std::vector<BackendStatusDto> backends;
    bool operator==(const RouterStatusDto&) const = default;
};

// Reads one status document from UTF-8 text. On failure the string is the
// reader's description with its position ("... at line L column C").
std::variant<RouterStatusDto, std::string> read_status_document(std::string_view text);
// The same into a document whose list and strings are reused, so a steady
// poll allocates nothing for them: nullopt when `into` holds the document,
// else the description (and `into` holds anything). `unchanged`, when given,
// tells whether `into` held that very document before; false where that is
// not known (a string with escapes, a text the exact reader reads).
std::optional<std::string> read_status_document(std::string_view text, RouterStatusDto& into,
                                                bool* unchanged = nullptr);

// The two halves of read_status_document. The scan reads the common case in
// one pass: a valid document whose records are objects, whose strings hold no
// escapes and whose nesting is shallow. Anything else, valid or not, gives
// nullopt, and the exact reader then decides what the text is and, for a
// fault, which message and position it gets. Whatever the scan accepts, the
// exact reader reads as the same records.
std::optional<RouterStatusDto> scan_status_document(std::string_view text);
// The scan into a document whose list and strings are reused: false when it
// gives up (and `into` holds anything); `unchanged` as above.
bool scan_status_document(std::string_view text, RouterStatusDto& into, bool* unchanged = nullptr);
std::variant<RouterStatusDto, std::string> read_status_document_exactly(std::string_view text);

}  // namespace ostrel
