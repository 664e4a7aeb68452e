// Who may reach the watch claim's objects: the descriptor's text, and on
// Windows the descriptor itself read back from its binary form.
#include "core/watch_claim_access.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

TEST(ClaimObjectSddl, TheUserMaySynchroniseAndSignalAtMediumIntegrity) {
    constexpr std::optional<std::string> refused;
    const struct {
        std::string_view sid;
        std::uint32_t rights;
        std::optional<std::string> sddl;
    } cases[] = {
        {"S-1-5-21-3623811015-3361044348-30300820-1013", claim_mutex_rights,
         "D:(A;;0x100001;;;S-1-5-21-3623811015-3361044348-30300820-1013)S:(ML;;NW;;;ME)"},
        {"S-1-5-21-0-0-0-1000", claim_event_rights, "D:(A;;0x100002;;;S-1-5-21-0-0-0-1000)S:(ML;;NW;;;ME)"},
        {"S-1-12-1-1", claim_event_rights, "D:(A;;0x100002;;;S-1-12-1-1)S:(ML;;NW;;;ME)"},  // an Entra ID account
        // Nothing but a SID reaches the descriptor's text.
        {"", claim_mutex_rights, refused},
        {"S-1-", claim_mutex_rights, refused},
        {"S-1-5-", claim_mutex_rights, refused},
        {"S-1-5--21", claim_mutex_rights, refused},
        {"WD", claim_mutex_rights, refused},  // Everyone, in SDDL's short form
        {"S-1-5-21)(A;;GA;;;WD", claim_mutex_rights, refused},
        {"s-1-5-21", claim_mutex_rights, refused},
    };
    for (const auto& c : cases) EXPECT_EQ(claim_object_sddl(c.sid, c.rights), c.sddl) << c.sid;
}

}  // namespace
}  // namespace ostrel
