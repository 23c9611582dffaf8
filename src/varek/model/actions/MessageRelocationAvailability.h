#pragma once

#include "varek/model/entities/MailboxType.h"

#include <string>
#include <string_view>

namespace varek::model {

class Message;

// Whether moving a message into one of its account's special mailboxes
// (archive, junk, trash...) can be offered.
enum class MessageRelocationAvailability {
    available,
    sourceUnavailable,      // the message belongs to no mailbox
    destinationUnavailable, // the mailbox has no account, or the account no mailbox of that role
    alreadyAtDestination,   // the message already is in that mailbox
};

// The one evaluation every list and menu uses. Among several mailboxes of
// the role, the destination is picked deterministically: lowest sort order,
// then path.
MessageRelocationAvailability relocationAvailability(const Message& message, MailboxType destination);

// The sentence that explains a refused move; `actionTitle` (already
// localised) is inserted as an argument, never read as a format. Empty for
// `available`.
std::string unavailableExplanation(MessageRelocationAvailability availability, std::string_view actionTitle);

} // namespace varek::model
