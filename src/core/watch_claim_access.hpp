// Who may reach the Windows watch claim's named mutex and event, as the
// security descriptor they are made with (in SDDL), and the words for a start
// that cannot reach them.
//
// Without a descriptor of our own both objects take their DACL and mandatory
// label from the creator's token: a watcher started elevated leaves objects
// with a high label, which a normal (medium-integrity) start cannot signal.
// So the user's own SID is allowed just SYNCHRONIZE and the object's
// modify-state right (learn.microsoft.com, "Synchronization Object Security
// and Access Rights"), and a medium mandatory label with no-write-up
// ("Appendix A: SDDL for Mandatory Labels": S:(ML;;NW;;;ME)) lets any
// medium-integrity start of the same user in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The Windows access rights (winnt.h), here so the rule can be tested anywhere.
inline constexpr std::uint32_t synchronize_right = 0x00100000;
inline constexpr std::uint32_t mutex_modify_state = 0x0001;
inline constexpr std::uint32_t event_modify_state = 0x0002;

// The rights each object is asked for on creation or opening, and granted.
inline constexpr std::uint32_t claim_mutex_rights = synchronize_right | mutex_modify_state;
inline constexpr std::uint32_t claim_event_rights = synchronize_right | event_modify_state;

// "D:(A;;0x100001;;;S-1-5-21-...)S:(ML;;NW;;;ME)" for `user_sid` and `rights`;
// nullopt when `user_sid` is not a SID string (S-1-<digits>-...).
std::optional<std::string> claim_object_sddl(std::string_view user_sid, std::uint32_t rights);

// What a start says when the running watcher's objects deny it (another
// user's watcher in this session, through runas; one made without our
// descriptor by a start with higher rights).
inline constexpr std::string_view other_rights_watcher_text =
    "another ostrel-tray runs with other rights; end it from its menu";

}  // namespace ostrel
