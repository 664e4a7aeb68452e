/*
 * Builds the texts for the ways a status request can fail, by plain concatenation with no shared
 * state. Each URL goes through mask_password before it is appended, so a new message that names
 * one must do the same. Descriptions and excerpts are appended exactly as the caller passes them.
 */
#include "core/status_messages.hpp"

#include "core/reason_phrase.hpp"
#include "core/shown_text.hpp"

namespace ostrel {

namespace {

// The common frame of the errors that name a URL: "builder error" becomes "request failed: builder
// error for url (...)".
std::string request_failed(std::string_view description, std::string_view url) {
    std::string text = "request failed: ";
    text.append(description).append(" for url (").append(mask_password(url)).append(")");
    return text;
}

}  // namespace

std::string builder_error_text() { return "request failed: builder error"; }

std::string builder_error_text(std::string_view url) { return request_failed("builder error", url); }

std::string sending_error_text(std::string_view url) { return request_failed("error sending request", url); }

std::string redirect_error_text(std::string_view url) { return request_failed("error following redirect", url); }

std::string body_error_text() { return "failed reading body: error decoding response body"; }

std::string unexpected_response_text(std::string_view url, std::string_view json_error,
                                     std::string_view excerpt) {
    std::string text = "unexpected response from ";
    text.append(mask_password(url)).append(": ").append(json_error).append(" (").append(excerpt).append(")");
    return text;
}

// The number comes first, so 404 begins "HTTP 404 " and reason_phrase supplies the words that
// follow.
std::string http_status_text(long status, std::string_view url, std::string_view excerpt) {
    std::string text = "HTTP " + std::to_string(status) + " ";
    text.append(reason_phrase(status)).append(" from ").append(mask_password(url)).append(" (").append(excerpt).append(")");
    return text;
}

}  // namespace ostrel
