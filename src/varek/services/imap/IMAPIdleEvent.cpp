#include "varek/services/imap/IMAPIdleEvent.h"

#include "varek/foundation/Localization.h"

#include <utility>

namespace varek::services {

namespace {

IMAPIdleEvent makeEvent(IMAPIdleEvent::Kind kind, store::Uuid accountId, IMAPMailboxAddress mailbox) {
    IMAPIdleEvent event;
    event.kind = kind;
    event.accountId = accountId;
    event.mailbox = std::move(mailbox.path);
    event.mailboxServerName = std::move(mailbox.serverName);
    return event;
}

std::string describe(IMAPIdleError::Case kind) {
    using foundation::Localization;
    switch (kind) {
    case IMAPIdleError::Case::notSupported:
        return Localization::text("imap_idle.error.not_supported", "Server does not support IMAP IDLE");
    case IMAPIdleError::Case::timeout: return Localization::text("imap_idle.error.timeout", "IDLE timeout");
    case IMAPIdleError::Case::connectionLost:
        return Localization::text("imap_idle.error.connection_lost", "Connection to server lost");
    case IMAPIdleError::Case::alreadyMonitoring:
        return Localization::text("imap_idle.error.already_monitoring", "Already monitoring this account");
    }
    return {};
}

} // namespace

IMAPIdleEvent IMAPIdleEvent::newMessages(store::Uuid accountId, IMAPMailboxAddress mailbox, std::int64_t count) {
    auto event = makeEvent(Kind::newMessages, accountId, std::move(mailbox));
    event.count = count;
    return event;
}

IMAPIdleEvent IMAPIdleEvent::mailboxNeedsSync(store::Uuid accountId, IMAPMailboxAddress mailbox) {
    return makeEvent(Kind::mailboxNeedsSync, accountId, std::move(mailbox));
}

IMAPIdleEvent IMAPIdleEvent::messagesExpunged(store::Uuid accountId, IMAPMailboxAddress mailbox) {
    return makeEvent(Kind::messagesExpunged, accountId, std::move(mailbox));
}

IMAPIdleEvent IMAPIdleEvent::flagsChanged(store::Uuid accountId, IMAPMailboxAddress mailbox, std::uint32_t uid) {
    auto event = makeEvent(Kind::flagsChanged, accountId, std::move(mailbox));
    event.uid = uid;
    return event;
}

IMAPIdleEvent IMAPIdleEvent::connectionLost(store::Uuid accountId, IMAPMailboxAddress mailbox) {
    return makeEvent(Kind::connectionLost, accountId, std::move(mailbox));
}

IMAPIdleEvent IMAPIdleEvent::reconnected(store::Uuid accountId, IMAPMailboxAddress mailbox) {
    return makeEvent(Kind::reconnected, accountId, std::move(mailbox));
}

std::string_view kindName(IMAPIdleEvent::Kind kind) {
    switch (kind) {
    case IMAPIdleEvent::Kind::newMessages: return "newMessages";
    case IMAPIdleEvent::Kind::mailboxNeedsSync: return "mailboxNeedsSync";
    case IMAPIdleEvent::Kind::messagesExpunged: return "messagesExpunged";
    case IMAPIdleEvent::Kind::flagsChanged: return "flagsChanged";
    case IMAPIdleEvent::Kind::connectionLost: return "connectionLost";
    case IMAPIdleEvent::Kind::reconnected: return "reconnected";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& out, const IMAPIdleEvent& event) {
    out << kindName(event.kind) << '(' << event.accountId.toString() << ", " << event.mailbox;
    if (event.mailboxServerName) out << " as " << *event.mailboxServerName;
    if (event.kind == IMAPIdleEvent::Kind::newMessages) out << ", count " << event.count;
    if (event.kind == IMAPIdleEvent::Kind::flagsChanged) out << ", uid " << event.uid;
    return out << ')';
}

IMAPIdleError::IMAPIdleError(Case kind) : std::runtime_error(describe(kind)), case_(kind) {}

} // namespace varek::services
