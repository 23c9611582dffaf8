// The reaction to each IDLE event: a mailbox event syncs that one mailbox
// under the account's sync slot and announces new inbox mail; a connection
// event switches the account between IDLE and polling.
#include "varek/foundation/Localization.h"
#include "varek/foundation/Log.h"
#include "varek/foundation/VarekError.h"
#include "varek/model/entities/MailboxType.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/services/sync/SyncEngine.h"
#include "varek/services/sync/SyncIdleMonitor.h"

namespace varek::services {

namespace {

constexpr std::int64_t recentWindow = 200;

MailboxSyncMode newMailMode(const model::Mailbox& mailbox) {
    const auto uidNext = mailbox.uidNext();
    if (uidNext && *uidNext > 0 && *uidNext <= 0xFFFF'FFFFll) {
        return MailboxSyncMode::delta(static_cast<std::uint32_t>(*uidNext));
    }
    return MailboxSyncMode::recent(recentWindow);
}

} // namespace

std::optional<model::EmailAccount> SyncCoordinator::fetchEnabledAccount(const store::Uuid& accountID) {
    using store::Predicate;
    const auto context = modelContext.peek();
    if (!context) return std::nullopt;
    try {
        store::FetchRequest request(
            std::string(model::EmailAccount::entityName),
            Predicate::equal("id", accountID) && Predicate::equal("isEnabled", true) &&
                (Predicate::isNil("accountKindRaw") ||
                 Predicate::notEqual("accountKindRaw", std::string(model::EmailAccount::localArchiveKindRaw))));
        request.limit = 1;
        const auto rows = context->fetch(request);
        if (rows.empty()) return std::nullopt;
        return model::EmailAccount(*rows.front());
    } catch (...) {
        const auto error = std::current_exception();
        logger_->error("Failed to load enabled account {}: {}", accountID.toString(),
                       foundation::Log::personal(foundation::describeError(error)));
        reportBackgroundFailure(error);
        return std::nullopt;
    }
}

std::optional<model::Mailbox> SyncCoordinator::fetchMailboxByPath(const store::Uuid& accountID,
                                                                  const std::string& path,
                                                                  const std::optional<std::string>& serverName) {
    using store::Predicate;
    const auto context = modelContext.peek();
    if (!context) return std::nullopt;
    try {
        store::FetchRequest request(std::string(model::Mailbox::entityName),
                                    Predicate::equal("account.id", accountID) && Predicate::equal("path", path));
        const auto rows = context->fetch(request);
        if (rows.empty()) return std::nullopt;
        // Of several rows a path alone cannot tell which one is meant.
        if (!serverName) return rows.size() == 1 ? std::optional(model::Mailbox(*rows.front())) : std::nullopt;
        std::optional<model::Mailbox> standIn;
        for (auto* row : rows) {
            const model::Mailbox mailbox(*row);
            if (mailbox.serverName() == serverName) return mailbox;
            if (!standIn && mailbox.isNamed(path, serverName)) standIn = mailbox;
        }
        return standIn;
    } catch (...) {
        logger_->error("Failed to load mailbox metadata: {}",
                       foundation::Log::personal(foundation::describeError(std::current_exception())));
        return std::nullopt;
    }
}

bool SyncCoordinator::isAmbiguousMailboxPath(const store::Uuid& accountID, const std::string& path) {
    using store::Predicate;
    const auto context = modelContext.peek();
    if (!context) return false;
    try {
        store::FetchRequest request(std::string(model::Mailbox::entityName),
                                    Predicate::equal("account.id", accountID) && Predicate::equal("path", path));
        return context->fetch(request).size() > 1;
    } catch (...) {
        logger_->error("Failed to load mailbox metadata: {}",
                       foundation::Log::personal(foundation::describeError(std::current_exception())));
        return false;
    }
}

std::optional<model::Mailbox> SyncCoordinator::fetchMailboxByID(const store::Uuid& id) {
    const auto context = modelContext.peek();
    if (!context) return std::nullopt;
    store::FetchRequest request(std::string(model::Mailbox::entityName), store::Predicate::equal("id", id));
    request.limit = 1;
    try {
        const auto rows = context->fetch(request);
        if (rows.empty()) return std::nullopt;
        return model::Mailbox(*rows.front());
    } catch (...) {
        logger_->error("Failed to load mailbox {}: {}", id.toUpperString(),
                       foundation::Log::personal(foundation::describeError(std::current_exception())));
        return std::nullopt;
    }
}

asio::awaitable<void> SyncCoordinator::handleIdleEvent(IMAPIdleEvent event) {
    using Kind = IMAPIdleEvent::Kind;
    const auto self = shared_from_this();
    if (event.kind == Kind::connectionLost || event.kind == Kind::reconnected) {
        const bool lost = event.kind == Kind::connectionLost;
        statusMessage.set(
            lost ? foundation::Localization::format("sync.status.connection_lost", "Connection lost to %@",
                                                    {event.mailbox})
                 : foundation::Localization::format("sync.status.reconnected", "Reconnected to %@", {event.mailbox}));
        if (!fetchEnabledAccount(event.accountId) || !idleMonitor_) co_return;
        if (lost) {
            idleMonitor_->startPolling(event.accountId, pollAction(), pollInterval);
        } else {
            idleMonitor_->stopPolling(event.accountId);
        }
        co_return;
    }

    auto account = fetchEnabledAccount(event.accountId);
    if (!account) co_return;
    // Two mailboxes whose names decode alike share a path: the server's name
    // the watcher selected tells which one the event is about.
    auto mailbox = fetchMailboxByPath(event.accountId, event.mailbox, event.mailboxServerName);
    if (!mailbox) co_return;

    std::string failureLabel = "idle mailbox error update";
    const bool announces = event.kind == Kind::newMessages || event.kind == Kind::mailboxNeedsSync;
    if (event.kind == Kind::messagesExpunged) {
        failureLabel = "idle expunge error update";
    } else if (event.kind == Kind::flagsChanged) {
        failureLabel = "idle flags error update";
    }

    std::exception_ptr failure;
    std::vector<model::Message> newInboxMessages;
    try {
        if (event.kind == Kind::messagesExpunged) {
            newInboxMessages = co_await runIdleMembershipReconciliation(*account, *mailbox);
        } else {
            const auto mode =
                event.kind == Kind::flagsChanged ? MailboxSyncMode::uid(event.uid) : newMailMode(*mailbox);
            newInboxMessages = co_await runIdleMailboxSync(*account, *mailbox, mode);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        recordIdleEventFailure(*account, *mailbox, failure, failureLabel);
        co_return;
    }
    if (announces) notifyNewMessages(*account, newInboxMessages, true);
    reportActivity(event.accountId, model::MailActivityOutcome::succeeded, model::MailActivityCode::idle);
}

asio::awaitable<std::vector<model::Message>>
SyncCoordinator::runIdleMailboxSync(model::EmailAccount account, model::Mailbox mailbox, MailboxSyncMode mode) {
    return runIdleMailboxRun(std::move(account), std::move(mailbox), mode);
}

asio::awaitable<std::vector<model::Message>>
SyncCoordinator::runIdleMembershipReconciliation(model::EmailAccount account, model::Mailbox mailbox) {
    return runIdleMailboxRun(std::move(account), std::move(mailbox), std::nullopt);
}

asio::awaitable<std::vector<model::Message>> SyncCoordinator::runIdleMailboxRun(model::EmailAccount account,
                                                                                model::Mailbox mailbox,
                                                                                std::optional<MailboxSyncMode> mode) {
    const auto lease = co_await acquireAccountSyncSlot(account.id());
    std::exception_ptr failure;
    std::vector<model::Message> announced;
    try {
        if (!model::isLive(&account.object()) || !account.isEnabled()) throw SyncCoordinatorError();
        if (const auto engine = syncEngine.peek()) {
            co_await ensureAccountCanSync(account);
            auto service = co_await connectionPool_->cachedConnection(account.snapshot());
            co_await ensureAccountCanSync(account);
            // Two statements, not a conditional over two co_awaits, which
            // g++ 12 compiles into an early destruction of the result.
            std::optional<MailboxSyncApplyResult> result;
            if (mode) {
                result = co_await engine->syncMailbox(mailbox, service, *mode);
            } else {
                result = co_await engine->reconcileServerDeletions(mailbox, service);
            }
            if (result) {
                currentMailbox.set(result->mailbox);
                const bool committed =
                    result->persistenceDisposition == MailboxSyncPersistenceDisposition::alreadyCommitted;
                if (committed) handleNewMessages(*result, true);
                saveContextIfChanged(mode ? "idle mailbox sync" : "idle mailbox membership reconciliation");
                if (!committed) handleNewMessages(*result, true);
                if (model::mailboxTypeFromRawValue(result->mailbox.specialUseRaw()) == model::MailboxType::inbox) {
                    announced = result->newMessages;
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    releaseAccountSyncOwner(lease);
    if (failure) std::rethrow_exception(failure);
    co_return announced;
}

void SyncCoordinator::recordIdleEventFailure(const model::EmailAccount& account, const model::Mailbox& mailbox,
                                             std::exception_ptr error, const std::string& label) {
    const auto accountID = account.id();
    reportActivity(accountID, model::MailActivityOutcome::failed, model::mailActivityCodeFromError(error));
    reportBackgroundFailure(error);
    if (const auto engine = syncEngine.peek(); engine && model::isLive(&mailbox.object())) {
        engine->recordMailboxSyncError(accountID, mailbox.path(), foundation::describeError(error));
    }
    if (isSyncPersistenceFailure(error)) return;
    try {
        saveContextIfChanged(label);
    } catch (const SyncPersistenceFailure&) {
        // Already logged and kept in lastError.
    }
}

} // namespace varek::services
