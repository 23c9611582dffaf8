#include "varek/model/actions/MessageRelocationAvailability.h"

#include "varek/foundation/Localization.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/Message.h"

#include <tuple>

namespace varek::model {

MessageRelocationAvailability relocationAvailability(const Message& message, MailboxType destination) {
    auto source = message.mailbox();
    if (!source || !source->isLive()) return MessageRelocationAvailability::sourceUnavailable;
    auto account = source->account();
    if (!account || !account->isLive()) return MessageRelocationAvailability::destinationUnavailable;
    std::optional<Mailbox> target;
    for (const Mailbox& candidate : account->mailboxes()) {
        if (!candidate.isLive() || candidate.specialUse() != destination) continue;
        if (!target || std::make_tuple(candidate.sortOrder(), candidate.path()) <
                           std::make_tuple(target->sortOrder(), target->path()))
            target = candidate;
    }
    if (!target) return MessageRelocationAvailability::destinationUnavailable;
    if (*target == *source) return MessageRelocationAvailability::alreadyAtDestination;
    return MessageRelocationAvailability::available;
}

std::string unavailableExplanation(MessageRelocationAvailability availability, std::string_view actionTitle) {
    using foundation::Localization;
    switch (availability) {
    case MessageRelocationAvailability::available: return {};
    case MessageRelocationAvailability::sourceUnavailable:
        return Localization::format("message.relocation.source_unavailable",
                                    "%@ is unavailable because this message is not associated with an account mailbox.",
                                    {actionTitle});
    case MessageRelocationAvailability::destinationUnavailable:
        return Localization::format("message.relocation.destination_unavailable",
                                    "%@ is unavailable because this account does not have the required mailbox.",
                                    {actionTitle});
    case MessageRelocationAvailability::alreadyAtDestination:
        return Localization::text("message.relocation.already_at_destination",
                                  "This message is already in the destination mailbox.");
    }
    return {};
}

} // namespace varek::model
