#pragma once
// The check a mailbox name typed by the user passes before it becomes part
// of a server path.
#include <string>
#include <string_view>

namespace varek::services {

// The name trimmed of white space and line breaks at both ends. Throws
// MailboxLifecycleError (invalidName) when that is empty, holds a control
// or format character, or holds the (non-empty) hierarchy delimiter: such a
// name would not name one mailbox at the intended level.
std::string validatedMailboxName(std::string_view name, std::string_view delimiter);

} // namespace varek::services
