// The Task Scheduler task definition that the logon task is registered from
// (schtasks /create /xml): the settings that a plain /sc onlogon cannot set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// `text` as XML character data or attribute value: & < > " ' as entities,
// invalid UTF-8 and code points that XML 1.0 does not allow as U+FFFD.
std::string xml_escape(std::string_view text);

// The task: at the logon of `user` ("DOMAIN\user"), run `exe` with --daemon
// as that user with the rights of a standard user (InteractiveToken,
// LeastPrivilege), whether on battery or not, with no time limit, and no
// second copy while one runs. Without a user the trigger and principal name
// none: any user's logon.
std::string logon_task_xml(std::optional<std::string_view> user, std::string_view exe);

// UTF-8 text as UTF-16LE bytes behind a byte-order mark, the form schtasks
// reads a task definition in.
std::string utf16le_with_bom(std::string_view utf8);

}  // namespace ostrel
