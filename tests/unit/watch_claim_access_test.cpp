// Who may reach the watch claim's objects: the descriptor's text, and on
// Windows the descriptor itself read back from its binary form.
#include "core/watch_claim_access.hpp"

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>

#include <sddl.h>

#include <chrono>
#include <memory>

#include "core/text.hpp"
#include "platform/platform.hpp"
#include "platform/watch_claim.hpp"
#endif

namespace ostrel {
namespace {

// The mask is SYNCHRONIZE (0x100000) plus the right to release the mutex (0x1) or to set the event
// (0x2). The SID is pasted into the text, so it must be refused unless well formed:
// "S-1-5-21)(A;;GA;;;WD" would close the entry and open a second one for everyone.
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

#ifdef _WIN32

// wchar_t holds UTF-16 units on Windows, which is what makes the cast work. The text must end in a
// NUL, as no length is passed.
std::string narrow(const wchar_t* text) { return utf8_from_utf16(reinterpret_cast<const char16_t*>(text)); }

// The descriptor's DACL in SDDL, and its mandatory label as "<type> <policy> <SID>".
// The label is read from the ACE itself: Wine 8 renders an ML ACE in SDDL
// wrongly (as "(;;CC;;;ME)"), where Windows writes "(ML;;NW;;;ME)".
struct ReadBack {
    // Stays empty if the conversion fails, which matches no expected DACL.
    std::string dacl;
    // Several entries are joined with " | ", so an extra one shows up as a mismatch.
    std::string label;
};

ReadBack read_back(PSECURITY_DESCRIPTOR descriptor) {
    ReadBack back;
    wchar_t* text = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
        back.dacl = narrow(text);
        // The conversion allocates the string with LocalAlloc, so it has to be released with
        // LocalFree, as does the SID below.
        LocalFree(text);
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL sacl = nullptr;
    // Without a SACL the label stays empty, and the DACL already read is still returned.
    if (!GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted) || !present || sacl == nullptr) return back;
    for (WORD i = 0; i < sacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(sacl, i, &ace)) continue;
        const auto* label = static_cast<const SYSTEM_MANDATORY_LABEL_ACE*>(ace);
        wchar_t* sid = nullptr;
        // The SID is stored inside the entry and begins at SidStart, so the address of that member
        // is the SID itself.
        if (!ConvertSidToStringSidW(const_cast<DWORD*>(&label->SidStart), &sid)) continue;
        // A medium label comes out as "17 1 S-1-16-8192": type 0x11, mask 1, then the SID.
        back.label += (back.label.empty() ? "" : " | ") + std::to_string(label->Header.AceType) + " " +
                      std::to_string(label->Mask) + " " + narrow(sid);
        LocalFree(sid);
    }
    return back;
}

// SYSTEM_MANDATORY_LABEL_ACE_TYPE (0x11), SYSTEM_MANDATORY_LABEL_NO_WRITE_UP,
// the medium integrity level's SID (SECURITY_MANDATORY_MEDIUM_RID).
const std::string medium_no_write_up = "17 1 S-1-16-8192";

// Checks the binary descriptor before any object uses it, so a failure here points at its making
// and not at the claim.
TEST(ClaimSecurityDescriptor, GrantsTheUserOnlyTheClaimsRightsUnderAMediumLabel) {
    const std::optional<std::string> sid = platform::current_user_sid();
    ASSERT_TRUE(sid && sid->starts_with("S-1-5-")) << sid.value_or("none");
    const struct {
        std::uint32_t rights;
        std::string dacl;
    } cases[] = {
        {claim_mutex_rights, "D:(A;;0x100001;;;" + *sid + ")"},
        {claim_event_rights, "D:(A;;0x100002;;;" + *sid + ")"},
    };
    for (const auto& c : cases) {
        auto made = platform::claim_security_descriptor(c.rights);
        ASSERT_TRUE(made.ok()) << made.error().description;
        // Not const, because the Windows calls take a plain void pointer. The descriptor lives in
        // this string, which must outlast the reads below.
        std::string& bytes = made.value();
        // Comes before read_back, which walks the structure and relies on it being well formed.
        ASSERT_TRUE(IsValidSecurityDescriptor(bytes.data()));
        const ReadBack back = read_back(bytes.data());
        EXPECT_EQ(back.dacl, c.dacl);
        EXPECT_EQ(back.label, medium_no_write_up);
    }
}

// unique_ptr skips the deleter for null, which is what OpenMutexW, OpenEventW and CreateMutexExW
// return on failure.
struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The descriptor the named object carries, through a handle of the owner's
// implicit READ_CONTROL.
ReadBack object_security(HANDLE object) {
    DWORD size = 0;
    // The label is asked for by its own flag, since reading the full SACL would need a special
    // privilege.
    const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION;
    // This call is meant to fail: with no buffer it only reports the size needed.
    GetKernelObjectSecurity(object, what, nullptr, 0, &size);
    std::string bytes(size, '\0');
    // "unreadable" equals no expected DACL, so a failed read cannot pass for a match.
    if (size == 0 || !GetKernelObjectSecurity(object, what, bytes.data(), size, &size)) return {"unreadable", ""};
    return read_back(bytes.data());
}

TEST(WatchClaim, ItsObjectsCarryTheDescriptor) {
    const std::optional<std::string> sid = platform::current_user_sid();
    ASSERT_TRUE(sid);
    // Kept until the end of the test, because a named object disappears with its last handle.
    const auto claim = platform::claim_watch("", false, true, std::chrono::seconds(1));
    ASSERT_TRUE(claim.ok()) << claim.error().description;
    // Opening never creates, so a handle proves that the claim made an object of this name.
    // READ_CONTROL is not among the rights the DACL grants.
    const Handle mutex(OpenMutexW(READ_CONTROL, FALSE, L"Local\\ostrel-tray.watcher"));
    const Handle event(OpenEventW(READ_CONTROL, FALSE, L"Local\\ostrel-tray.take-over"));
    ASSERT_TRUE(mutex && event);
    const ReadBack mutex_security = object_security(mutex.get());
    EXPECT_EQ(mutex_security.dacl, "D:(A;;0x100001;;;" + *sid + ")");
    const ReadBack event_security = object_security(event.get());
    EXPECT_EQ(event_security.dacl, "D:(A;;0x100002;;;" + *sid + ")");
    EXPECT_EQ(mutex_security.label, medium_no_write_up);
    EXPECT_EQ(event_security.label, medium_no_write_up);
}

TEST(WatchClaim, AWatcherWhoseObjectsDenyUsIsNamedInWords) {
    // Another user's watcher: its objects grant only its own user.
    PSECURITY_DESCRIPTOR foreign = nullptr;
    // The DACL names one made-up account, so the user running the test is granted nothing by it.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x100001;;;S-1-5-21-1-2-3-1001)",
                                                                     SDDL_REVISION_1, &foreign, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, foreign, FALSE};
    // The creator gets the access it asks for whatever the new DACL says, so this succeeds where a
    // later open is denied. The handle stays open while the claim is tried, which keeps the name
    // taken.
    const Handle held(CreateMutexExW(&attributes, L"Local\\ostrel-tray.watcher", CREATE_MUTEX_INITIAL_OWNER,
                                     SYNCHRONIZE | MUTEX_MODIFY_STATE));
    // The mutex has its own copy of the descriptor by now.
    LocalFree(foreign);
    ASSERT_TRUE(held);
    const auto claim = platform::claim_watch("", false, true, std::chrono::seconds(1));
    ASSERT_FALSE(claim.ok());
    // The refusal must arrive as this exact text, not just as some failure.
    EXPECT_EQ(claim.error().description, other_rights_watcher_text);
}

#endif

}  // namespace
}  // namespace ostrel
