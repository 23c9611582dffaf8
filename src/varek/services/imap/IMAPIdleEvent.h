#pragma once
// What the IDLE manager reports about a watched mailbox, and the one error it
// raises. Plain values: they know nothing of the manager or of a session.

#include "varek/services/imap/IMAPValues.h"
#include "varek/store/Value.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varek::services {

struct IMAPIdleEvent {
    enum class Kind { newMessages, mailboxNeedsSync, messagesExpunged, flagsChanged, connectionLost, reconnected };

    Kind kind = Kind::mailboxNeedsSync;
    store::Uuid accountId;
    // The watched mailbox's path, and the server's exact name of it when the
    // watcher was given one: two names can decode to one path.
    std::string mailbox;
    std::optional<std::string> mailboxServerName;
    // newMessages: how many more than at the last observation; 0 otherwise.
    std::int64_t count = 0;
    // flagsChanged: the message whose data changed; 0 otherwise.
    std::uint32_t uid = 0;

    static IMAPIdleEvent newMessages(store::Uuid accountId, IMAPMailboxAddress mailbox, std::int64_t count);
    static IMAPIdleEvent mailboxNeedsSync(store::Uuid accountId, IMAPMailboxAddress mailbox);
    static IMAPIdleEvent messagesExpunged(store::Uuid accountId, IMAPMailboxAddress mailbox);
    static IMAPIdleEvent flagsChanged(store::Uuid accountId, IMAPMailboxAddress mailbox, std::uint32_t uid);
    static IMAPIdleEvent connectionLost(store::Uuid accountId, IMAPMailboxAddress mailbox);
    static IMAPIdleEvent reconnected(store::Uuid accountId, IMAPMailboxAddress mailbox);

    // Payloads a case does not carry stay 0, so field-wise equality is the
    // case-and-payload equality consumers rely on.
    friend bool operator==(const IMAPIdleEvent&, const IMAPIdleEvent&) = default;
};

std::string_view kindName(IMAPIdleEvent::Kind kind);
// For test output and debugging; names no host and no address.
std::ostream& operator<<(std::ostream& out, const IMAPIdleEvent& event);

class IMAPIdleError : public std::runtime_error {
public:
    enum class Case { notSupported, timeout, connectionLost, alreadyMonitoring };

    explicit IMAPIdleError(Case kind);
    Case kind() const { return case_; }
    // The localised text; what() holds the same.
    std::string errorDescription() const { return what(); }

private:
    Case case_;
};

} // namespace varek::services
