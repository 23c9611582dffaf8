#pragma once
#include "ostrel/imap/types/MessageInfo.h"
#include "varek/services/imap/IMAPValues.h"

namespace varek::services {

// One message's header as the service reports it, from the session's summary.
IMAPMessageHeader makeMessageHeader(const ostrel::imap::MessageInfo& info);

// "PGP encrypted", "S/MIME encrypted", the start of the first plain-text part
// (the signed text of a clear-signed message), or empty.
std::string messageSnippet(const std::vector<ostrel::imap::MessagePart>& parts);

bool hasAttachments(const std::vector<ostrel::imap::MessagePart>& parts);

} // namespace varek::services
