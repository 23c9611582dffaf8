#pragma once
// What the mail runtime asks of the services it starts and stops with
// itself. Each role has a do-nothing default, so the runtime runs where a
// service is not built yet (or not wanted, as in tests).
#include "varek/foundation/Async.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Message.h"
#include "varek/services/contacts/ContactsDirectoryServicing.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/Value.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace varek::services {

// The handler of one notification action: the message identifier text and
// the account identifier text the notification carried.
using NotificationMessageAction =
    std::function<void(const std::string& messageIdentifier, const std::optional<std::string>& accountIdentifier)>;

// One new message as a notification shows it.
struct NewMailNotificationItem {
    store::Uuid messageID;
    std::string sender; // the name, else the address
    std::string subject;
    std::string snippet;
};

// What one new-mail notification is about: a single message (with its
// trimmed Message-ID) or a summary of several of one account.
struct NewMailNotification {
    std::string accountIdentifier; // the account's UUID text
    std::string accountDisplayName;
    bool isSummary = false;
    std::optional<std::string> messageIdentifier; // single message only
    bool vipOverrodeAccountMute = false;
    std::vector<NewMailNotificationItem> messages;
};

// The notification side of the desktop, as the runtime uses it.
class MailRuntimeNotificationServicing {
public:
    virtual ~MailRuntimeNotificationServicing() = default;
    // Setting a handler hands it the actions that arrived before it.
    virtual void setOnMarkReadMessage(NotificationMessageAction handler) = 0;
    virtual void setOnArchiveMessage(NotificationMessageAction handler) = 0;
    virtual void setOnReplyToMessage(NotificationMessageAction handler) = 0;
    virtual void setOnOpenMessage(NotificationMessageAction handler) = 0;
    // False in tests and previews: nothing is posted, withdrawn or badged.
    virtual bool systemInteractionEnabled() const = 0;
    // Reconciles delivered notifications with the store of `context`.
    virtual void scheduleReconciliation(std::shared_ptr<store::ObjectContext> context) = 0;
    virtual asio::awaitable<void> writeBadgeCount(std::int64_t count) = 0;
    virtual asio::awaitable<void> refreshSystemStatus() = 0;
    virtual asio::awaitable<void> postSyncErrorNotification(std::string text) = 0;
    // The accounts whose notifications the user muted (UUID texts).
    virtual std::set<std::string> mutedAccountIdentifiers() const = 0;
    // Delivers one notification, unless the settings now in force say not
    // to; returns when the delivery ran or was dropped.
    virtual asio::awaitable<void> postNewMailNotification(NewMailNotification notification) = 0;
    virtual void withdrawMessageNotifications(const std::string& messageIdentifier,
                                              const std::optional<std::string>& accountIdentifier) = 0;
};

struct OutboxAccountRemovalReservation {
    store::Uuid accountID;
    store::Uuid token;
    friend bool operator==(const OutboxAccountRemovalReservation&, const OutboxAccountRemovalReservation&) = default;
};

struct RemoteDraftCleanupAccountRemovalReservation {
    store::Uuid accountID;
    store::Uuid token;
    friend bool operator==(const RemoteDraftCleanupAccountRemovalReservation&,
                           const RemoteDraftCleanupAccountRemovalReservation&) = default;
};

class MailRuntimeOutboxProcessing {
public:
    virtual ~MailRuntimeOutboxProcessing() = default;
    virtual void configure(std::shared_ptr<store::ObjectContext> context) = 0;
    virtual void startProcessing() = 0;
    virtual void stopProcessing() = 0;
    // Throws when the account's outbox is busy.
    virtual OutboxAccountRemovalReservation reserveAccountForRemoval(const store::Uuid& accountID) = 0;
    virtual void releaseAccountRemovalReservation(const OutboxAccountRemovalReservation& reservation) = 0;
};

class MailRuntimeRemoteDraftCleanup {
public:
    virtual ~MailRuntimeRemoteDraftCleanup() = default;
    virtual void startProcessing() = 0;
    // Cancels the running pass, if any.
    virtual void stopProcessing() = 0;
    // Throws when a clean-up of the account runs.
    virtual RemoteDraftCleanupAccountRemovalReservation reserveAccountRemoval(const store::Uuid& accountID) = 0;
    virtual void endAccountRemovalReservation(const RemoteDraftCleanupAccountRemovalReservation& reservation) = 0;
    virtual asio::awaitable<void> processQueue() = 0;
};

// The do-nothing stand-ins.
std::shared_ptr<MailRuntimeNotificationServicing> makeSilentNotificationService();
std::shared_ptr<MailRuntimeOutboxProcessing> makeIdleOutbox();
std::shared_ptr<MailRuntimeRemoteDraftCleanup> makeIdleRemoteDraftCleanup();
std::shared_ptr<ContactsDirectoryServicing> makeIdleContactsDirectory();

} // namespace varek::services
