// The Task Scheduler task definition that the logon task is registered from
// (schtasks /create /xml): the settings that a plain /sc onlogon cannot set.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// `text` as XML character data or attribute value: & < > " ' as entities,
// invalid UTF-8 and code points that XML 1.0 does not allow as U+FFFD.
std::string xml_escape(std::string_view text);

// The task: at the logon of the user `user_sid` names (S-1-5-21-...), run
// `exe` with --daemon as that user with the rights of a standard user
// (InteractiveToken, LeastPrivilege), at the priority of interactive work,
// whether on battery or not, with no time limit, and no second copy while one
// runs. Without a user the trigger and principal name none: any user's logon.
// The Task Scheduler takes a SID where it takes a user name (LogonTrigger.UserId
// on learn.microsoft.com), and a SID always maps back, where a DOMAIN\name
// of a Microsoft or Entra ID account may not.
std::string logon_task_xml(std::optional<std::string_view> user_sid, std::string_view exe);

// The schema's pathType allows a Command of at most 260 characters; Windows
// counts them in UTF-16 units, as for MAX_PATH.
inline constexpr std::size_t task_command_limit = 260;
std::size_t task_command_length(std::string_view exe);

// UTF-8 text as UTF-16LE bytes behind a byte-order mark, the form schtasks
// reads a task definition in.
std::string utf16le_with_bom(std::string_view utf8);

}  // namespace ostrel
