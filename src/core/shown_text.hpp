// What becomes of a text on its way to the user's eyes: a password in an
// address is never shown, and control characters from the network never
// reach a terminal or the log file as controls.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// The address with the password of its user information replaced by "***":
// "http://admin:s3cret@host:4000" shows as "http://admin:***@host:4000". The
// request itself still uses the address as configured. A user name without a
// password (or with an empty one), and an address without user information,
// come back unchanged. Hand-written addresses count too: without "//" after
// the scheme, the text up to the first "/", "?" or "#" is taken as the
// authority, so "admin:s3cret@host" shows as "admin:***@host".
std::string mask_password(std::string_view address);

// For a terminal and for the log file: every C0 control except line feed and
// tab becomes its control picture (U+2400-U+241F), DEL becomes U+2421, and the
// C1 controls U+0080-U+009F, like any byte that is not UTF-8, become U+FFFD.
// Everything else is kept as it stands.
std::string with_control_pictures(std::string_view utf8);

// Whether a text is shown as it stands: valid UTF-8 without C0 or C1 controls
// or DEL (JSON strings and addresses nearly always are).
bool plain_text(std::string_view text);

// A text on one line of a row: controls shown as their pictures, line feeds
// and tabs too.
std::string one_line(std::string_view text);

}  // namespace ostrel
