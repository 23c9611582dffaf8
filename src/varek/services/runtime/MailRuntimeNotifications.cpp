// New-mail notifications, their actions and presentation requests, and the
// reservation of an account being removed.
#include "varek/foundation/Log.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/foundation/VarekError.h"
#include "varek/model/actions/MessagePendingAction.h"
#include "varek/model/compose/RemoteDraftCleanup.h"
#include "varek/model/entities/MailboxType.h"
#include "varek/model/entities/StoredEntity.h"
#include "varek/services/actions/QueuedMessageActions.h"
#include "varek/services/runtime/MailRuntimeController.h"
#include "varek/store/TransactionalMutation.h"

namespace varek::services {

namespace {

// A message qualifies unless a delete is pending for it and has not failed.
bool hasNoPendingDelete(const model::Message& message) {
    return model::messagePendingActionFromRawValue(message.pendingActionRaw()) != model::MessagePendingAction::remove ||
           message.pendingActionStatusRaw() == model::rawValue(model::MessagePendingActionStatus::failed);
}

class SilentNotifications final : public MailRuntimeNotificationServicing {
public:
    void setOnMarkReadMessage(NotificationMessageAction) override {}
    void setOnArchiveMessage(NotificationMessageAction) override {}
    void setOnReplyToMessage(NotificationMessageAction) override {}
    void setOnOpenMessage(NotificationMessageAction) override {}
    bool systemInteractionEnabled() const override { return false; }
    void scheduleReconciliation(std::shared_ptr<store::ObjectContext>) override {}
    asio::awaitable<void> writeBadgeCount(std::int64_t) override { co_return; }
    asio::awaitable<void> refreshSystemStatus() override { co_return; }
    asio::awaitable<void> postSyncErrorNotification(std::string) override { co_return; }
    std::set<std::string> mutedAccountIdentifiers() const override { return {}; }
    asio::awaitable<void> postNewMailNotification(NewMailNotification) override { co_return; }
    void withdrawMessageNotifications(const std::string&, const std::optional<std::string>&) override {}
};

// Reservations of a service with nothing to guard: each is a fresh token,
// refused only while the account already holds one.
template <typename Reservation>
class TokenReservations {
public:
    Reservation reserve(const store::Uuid& accountID, const char* refusal) {
        if (tokens_.contains(accountID)) throw std::runtime_error(refusal);
        Reservation reservation{accountID, store::Uuid::random()};
        tokens_.emplace(accountID, reservation.token);
        return reservation;
    }
    void release(const Reservation& reservation) {
        if (auto found = tokens_.find(reservation.accountID);
            found != tokens_.end() && found->second == reservation.token)
            tokens_.erase(found);
    }

private:
    std::map<store::Uuid, store::Uuid> tokens_;
};

class IdleOutbox final : public MailRuntimeOutboxProcessing {
public:
    void configure(std::shared_ptr<store::ObjectContext>) override {}
    void startProcessing() override {}
    void stopProcessing() override {}
    OutboxAccountRemovalReservation reserveAccountForRemoval(const store::Uuid& accountID) override {
        return reservations_.reserve(accountID, "The account's Outbox is already reserved for removal.");
    }
    void releaseAccountRemovalReservation(const OutboxAccountRemovalReservation& reservation) override {
        reservations_.release(reservation);
    }

private:
    TokenReservations<OutboxAccountRemovalReservation> reservations_;
};

class IdleRemoteDraftCleanup final : public MailRuntimeRemoteDraftCleanup {
public:
    void startProcessing() override {}
    void stopProcessing() override {}
    RemoteDraftCleanupAccountRemovalReservation reserveAccountRemoval(const store::Uuid& accountID) override {
        return reservations_.reserve(accountID, "The account's draft clean-up is already reserved for removal.");
    }
    void endAccountRemovalReservation(const RemoteDraftCleanupAccountRemovalReservation& reservation) override {
        reservations_.release(reservation);
    }
    asio::awaitable<void> processQueue() override { co_return; }

private:
    TokenReservations<RemoteDraftCleanupAccountRemovalReservation> reservations_;
};

class IdleContactsDirectory final : public ContactsDirectoryServicing {
public:
    asio::awaitable<void> sync(std::shared_ptr<store::ObjectContext>, std::vector<model::EmailAccount>) override {
        co_return;
    }
};

} // namespace

std::shared_ptr<MailRuntimeNotificationServicing> makeSilentNotificationService() {
    return std::make_shared<SilentNotifications>();
}
std::shared_ptr<MailRuntimeOutboxProcessing> makeIdleOutbox() { return std::make_shared<IdleOutbox>(); }
std::shared_ptr<MailRuntimeRemoteDraftCleanup> makeIdleRemoteDraftCleanup() {
    return std::make_shared<IdleRemoteDraftCleanup>();
}
std::shared_ptr<ContactsDirectoryServicing> makeIdleContactsDirectory() {
    return std::make_shared<IdleContactsDirectory>();
}

// Account removal

MailRuntimeAccountRemovalReservation MailRuntimeController::reserveAccountForRemoval(const store::Uuid& accountID) {
    using Error = MailRuntimeAccountRemovalReservationError;
    if (!isStarted.peek()) throw Error(Error::Case::unavailable);
    if (isContactsSyncInProgress.peek()) throw Error(Error::Case::contactsSyncInProgress);
    const auto sync = coordinator_->reserveAccountForRemoval(accountID);
    OutboxAccountRemovalReservation outbox;
    try {
        outbox = outboxService_->reserveAccountForRemoval(accountID);
    } catch (...) {
        coordinator_->releaseAccountRemovalReservation(sync);
        throw;
    }
    try {
        const auto cleanup = remoteDraftCleanupProcessor_->reserveAccountRemoval(accountID);
        return {accountID, sync, outbox, cleanup};
    } catch (...) {
        outboxService_->releaseAccountRemovalReservation(outbox);
        coordinator_->releaseAccountRemovalReservation(sync);
        throw;
    }
}

void MailRuntimeController::releaseAccountRemovalReservation(const MailRuntimeAccountRemovalReservation& reservation) {
    const auto& id = reservation.accountID;
    if (reservation.sync.accountID != id || reservation.outbox.accountID != id ||
        reservation.remoteDraftCleanup.accountID != id)
        return;
    remoteDraftCleanupProcessor_->endAccountRemovalReservation(reservation.remoteDraftCleanup);
    outboxService_->releaseAccountRemovalReservation(reservation.outbox);
    coordinator_->releaseAccountRemovalReservation(reservation.sync);
}

asio::awaitable<bool> MailRuntimeController::retryFailedRemoteDraftCleanups(model::EmailAccount account) {
    if (!isStarted.peek() || !belongsHere(account) || !account.isEnabled() || account.isLocalArchive()) co_return false;
    auto keep = shared_from_this();
    const store::FetchRequest request(
        std::string(model::RemoteDraftCleanup::entityName),
        store::Predicate::equal("accountID", account.id()) &&
            store::Predicate::notEqual("stateRaw",
                                       std::string(model::rawValue(model::RemoteDraftCleanupState::restoring))));
    try {
        store::saveTransactionally(*modelContext_, [&] {
            const auto updatedAt = now_();
            for (auto* object : modelContext_->fetch(request)) {
                model::RemoteDraftCleanup row(*object);
                row.setState(model::RemoteDraftCleanupState::queued);
                row.setNextAttemptAt(std::nullopt);
                row.setUpdatedAt(updatedAt);
                row.setLastErrorCode(std::nullopt);
            }
        });
    } catch (const std::exception& error) {
        logger_->warn("Could not requeue an account's draft clean-ups: {}", error.what());
        co_return false;
    }
    co_await remoteDraftCleanupProcessor_->processQueue();
    co_return true;
}

// New mail

asio::awaitable<void> MailRuntimeController::handleNewMessages(model::EmailAccount account,
                                                               std::vector<model::Message> messages) {
    if (!isStarted.peek()) co_return;
    co_await postNewMailNotifications(std::move(account), std::move(messages));
}

asio::awaitable<void> MailRuntimeController::postNewMailNotifications(model::EmailAccount account,
                                                                      std::vector<model::Message> messages) {
    if (!isStarted.peek() || !belongsHere(account) || !account.isEnabled() || messages.empty()) co_return;
    auto keep = shared_from_this();
    const auto accountID = account.id();
    std::vector<model::Message> candidates;
    for (const auto& message : messages) {
        if (!model::isLive(&message.object()) || message.object().context() != modelContext_.get()) continue;
        if (message.isRead() || !hasNoPendingDelete(message)) continue;
        const auto mailbox = message.mailbox();
        if (!mailbox || !model::isLive(&mailbox->object()) || mailbox->object().context() != modelContext_.get())
            continue;
        const auto owner = mailbox->account();
        if (!owner || &owner->object() != &account.object() || mailbox->specialUse() != model::MailboxType::inbox)
            continue;
        candidates.push_back(message);
    }
    const auto accountText = accountID.toUpperString();
    const bool muted = notificationService_->mutedAccountIdentifiers().contains(accountText);

    NotifiableMessages kept;
    try {
        kept = senderThreadPreferences_->notifiableMessages(candidates, muted);
    } catch (const std::exception& error) {
        logger_->error("Failed to evaluate sender/thread notification preferences: {}", error.what());
        co_return;
    }
    if (!kept.messages.empty()) {
        NewMailNotification notification;
        notification.accountIdentifier = accountText;
        notification.accountDisplayName = account.displayName();
        notification.vipOverrodeAccountMute = kept.vipOverrodeAccountMute;
        for (const auto& message : kept.messages) {
            notification.messages.push_back({message.id(), message.fromName().value_or(message.fromAddress()),
                                             message.subject(), message.snippet()});
        }
        const auto identifier =
            kept.messages.size() == 1
                ? foundation::trimmingWhitespaceAndNewlines(kept.messages.front().messageId().value_or(""))
                : std::string();
        notification.isSummary = identifier.empty();
        if (!identifier.empty()) notification.messageIdentifier = identifier;
        if (notificationService_->systemInteractionEnabled() && !(co_await isCancelled())) {
            co_await notificationService_->postNewMailNotification(std::move(notification));
        }
    }
    co_await refreshUnreadBadge(loadEnabledAccounts());
}

std::optional<model::Message>
MailRuntimeController::resolveNotificationMessage(const std::string& messageIdentifier,
                                                  const std::optional<std::string>& accountIdentifier) {
    return findNotificationMessage(*modelContext_, messageIdentifier, accountIdentifier);
}

std::optional<model::Message> findNotificationMessage(store::ObjectContext& context,
                                                      const std::string& messageIdentifier,
                                                      const std::optional<std::string>& accountIdentifier) {
    const auto identifier = foundation::trimmingWhitespaceAndNewlines(messageIdentifier);
    if (identifier.empty() || !accountIdentifier) return std::nullopt;
    const auto accountID = store::Uuid::parse(*accountIdentifier);
    if (!accountID) return std::nullopt;
    try {
        using store::Predicate;
        const store::FetchRequest request(std::string(model::Message::entityName),
                                          Predicate::equal("messageId", identifier) &&
                                              Predicate::equal("mailbox.account.id", *accountID) &&
                                              Predicate::equal("mailbox.account.isEnabled", true));
        std::optional<model::Message> found;
        for (auto* object : context.fetch(request)) {
            model::Message message(*object);
            if (!hasNoPendingDelete(message)) continue;
            const auto mailbox = message.mailbox();
            if (mailbox && mailbox->specialUse() == model::MailboxType::inbox) return message;
            if (!found) found = message;
        }
        return found;
    } catch (const std::exception& error) {
        foundation::Log::category("mail-runtime")
            ->warn("Could not find the message of a notification: {}", error.what());
        return std::nullopt;
    }
}

asio::awaitable<void>
MailRuntimeController::performMarkReadNotificationAction(std::string messageIdentifier,
                                                         std::optional<std::string> accountIdentifier) {
    co_await performNotificationAction(std::move(messageIdentifier), std::move(accountIdentifier), false);
}

asio::awaitable<void>
MailRuntimeController::performArchiveNotificationAction(std::string messageIdentifier,
                                                        std::optional<std::string> accountIdentifier) {
    co_await performNotificationAction(std::move(messageIdentifier), std::move(accountIdentifier), true);
}

asio::awaitable<void> MailRuntimeController::performNotificationAction(std::string messageIdentifier,
                                                                       std::optional<std::string> accountIdentifier,
                                                                       bool archive) {
    if (!isStarted.peek()) co_return;
    auto keep = shared_from_this();
    const auto message = resolveNotificationMessage(messageIdentifier, accountIdentifier);
    if (!message) co_return;
    std::exception_ptr failure;
    try {
        if (archive) {
            co_await coordinator_->actions().archiveMessage(*message);
        } else {
            coordinator_->actions().markMessageRead(*message);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await notificationService_->postSyncErrorNotification(foundation::describeError(failure));
        co_return;
    }
    notificationService_->withdrawMessageNotifications(messageIdentifier, accountIdentifier);
    co_await refreshUnreadBadge(loadEnabledAccounts());
}

void MailRuntimeController::presentFromNotification(MailRuntimePresentationRoute route) {
    pendingPresentationRequest.set(MailRuntimePresentationRequest{store::Uuid::random(), std::move(route)});
    if (activateApplication) activateApplication();
    if (openMainWindow) openMainWindow();
}

std::optional<MailRuntimePresentationRequest> MailRuntimeController::consumePresentationRequest(const store::Uuid& id) {
    auto pending = pendingPresentationRequest.peek();
    if (!pending || pending->id != id) return std::nullopt;
    pendingPresentationRequest.set(std::nullopt);
    return pending;
}

} // namespace varek::services
