#include "varek/services/imap/IMAPIdleChangeTracker.h"

#include <algorithm>
#include <utility>

namespace varek::services {

IMAPIdleChangeTracker IMAPIdleChangeTracker::fresh(store::Uuid accountId, IMAPMailboxAddress mailbox,
                                                   std::int64_t messageCount) {
    IMAPIdleChangeTracker tracker;
    tracker.accountId = accountId;
    tracker.mailbox = std::move(mailbox);
    tracker.previousCount = std::max<std::int64_t>(messageCount, 0);
    return tracker;
}

std::optional<IMAPIdleEvent> IMAPIdleChangeTracker::observe(std::int64_t messageCount, std::uint32_t uidNext,
                                                            std::uint32_t uidValidity) {
    const auto count = std::max<std::int64_t>(messageCount, 0);
    std::optional<IMAPIdleEvent> event;
    // A new UIDVALIDITY makes every stored UID meaningless, so it outranks a
    // grown count; the UIDNEXT of the old epoch must not be compared later.
    if (uidValidity != 0 && previousUIDValidity != 0 && uidValidity != previousUIDValidity) {
        event = IMAPIdleEvent::mailboxNeedsSync(accountId, mailbox);
        previousUIDNext = uidNext;
        needsSynchronization = false;
    } else {
        if (needsSynchronization) {
            event = IMAPIdleEvent::mailboxNeedsSync(accountId, mailbox);
            needsSynchronization = false;
        } else if (count > previousCount) {
            event = IMAPIdleEvent::newMessages(accountId, mailbox, count - previousCount);
        } else if (uidNext != 0 && previousUIDNext != 0 && uidNext != previousUIDNext) {
            // Mail came and went between two looks: the count alone hides it.
            event = IMAPIdleEvent::mailboxNeedsSync(accountId, mailbox);
        }
        if (uidNext != 0) previousUIDNext = uidNext;
    }
    previousCount = count;
    if (uidValidity != 0) previousUIDValidity = uidValidity;
    return event;
}

} // namespace varek::services
