#pragma once
// Turns consecutive SELECT results of the watched mailbox into IDLE events.
// IDLE reports only that something happened; comparing what two SELECTs say
// tells new mail from a change the consumer must resynchronise for.

#include "varek/services/imap/IMAPIdleEvent.h"

#include <cstdint>
#include <optional>
#include <string>

namespace varek::services {

struct IMAPIdleChangeTracker {
    store::Uuid accountId;
    IMAPMailboxAddress mailbox{std::string()};
    // Never negative.
    std::int64_t previousCount = 0;
    // 0: unknown.
    std::uint32_t previousUIDNext = 0;
    std::uint32_t previousUIDValidity = 0;
    bool needsSynchronization = true;

    // A tracker that asks for a sync on its first observation, as after a
    // start or a reconnection; a negative count is taken as 0.
    static IMAPIdleChangeTracker fresh(store::Uuid accountId, IMAPMailboxAddress mailbox, std::int64_t messageCount);

    // Records one SELECT's message count, UIDNEXT and UIDVALIDITY (0 when
    // the server gave none) and returns the event it calls for, if any.
    std::optional<IMAPIdleEvent> observe(std::int64_t messageCount, std::uint32_t uidNext, std::uint32_t uidValidity);
};

} // namespace varek::services
