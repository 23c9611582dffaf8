// The sidebar's mailbox management: create, rename, delete and subscribe,
// each on the server first and then in the store, as the account's sync
// owner so that it never overlaps a sync of the account or another change
// of its mailbox list.
#include "varek/services/mailboxes/MailboxLifecycle.h"

#include "ostrel/imap/codec/MailboxName.h"
#include "varek/foundation/Log.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/foundation/VarekError.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/imap/IMAPService.h"
#include "varek/services/mailboxes/MailboxLifecycleError.h"
#include "varek/services/mailboxes/MailboxNameValidation.h"
#include "varek/services/sync/MailboxDataHelpers.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/services/sync/SyncEngine.h"

namespace varek::services {
namespace {

using Refusal = MailboxLifecycleError::Case;

// System mailboxes keep their names and places: other clients and the
// server itself find them there.
bool isProtected(const model::Mailbox& mailbox) {
    const auto role = mailbox.specialUse();
    return role && *role != model::MailboxType::other;
}

bool samePathIgnoringCase(const std::string& a, const std::string& b) {
    return foundation::lowercased(a) == foundation::lowercased(b);
}

// Whether a mailbox of `account` other than `except` already has `path`,
// letter case aside: many servers treat such paths as one.
bool pathTaken(const model::EmailAccount& account, const std::string& path,
               const std::optional<model::Mailbox>& except = std::nullopt) {
    for (const auto& mailbox : account.mailboxes()) {
        if (!mailbox.isLive() || (except && mailbox == *except)) continue;
        if (samePathIgnoringCase(mailbox.path(), path)) return true;
    }
    return false;
}

// The server's name of `mailbox`: the one it listed, else its path encoded
// afresh (a row stored before names were kept).
std::string serverNameOf(const model::Mailbox& mailbox) {
    return mailbox.serverName().value_or(ostrel::imap::MailboxName::encodeModifiedUtf7(mailbox.path()));
}

// The server's name of a new mailbox `leaf` under `parent`: the parent's name
// as the server has it, its delimiter, and the leaf encoded. Encoding the
// parent's decoded path instead can name another mailbox (two names decode
// alike) or one that does not exist.
std::string childServerName(const model::Mailbox& parent, const std::string& delimiter, const std::string& leaf) {
    const auto encodedLeaf = ostrel::imap::MailboxName::encodeModifiedUtf7(leaf);
    if (parent.path().empty()) return encodedLeaf;
    return serverNameOf(parent) + delimiter + encodedLeaf;
}

model::EmailAccount requireAccount(const model::Mailbox& mailbox) {
    auto account = mailbox.account();
    if (!account) throw MailboxLifecycleError(Refusal::unavailable);
    return *account;
}

void requireEnabled(const model::EmailAccount& account) {
    if (!account.isEnabled()) throw SyncCoordinatorError(SyncCoordinatorError::Case::accountDisabled);
}

} // namespace

asio::awaitable<void> MailboxLifecycle::asMailboxListOwner(model::EmailAccount account,
                                                           std::function<asio::awaitable<void>()> body) {
    co_await coordinator_.ensureAccountCanSync(account);
    const auto lease = co_await coordinator_.acquireAccountSyncSlot(account.id());
    std::exception_ptr failure;
    try {
        co_await coordinator_.ensureAccountCanSync(account);
        co_await body();
    } catch (...) {
        failure = std::current_exception();
    }
    coordinator_.releaseAccountSyncOwner(lease);
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<std::shared_ptr<IMAPService>> MailboxLifecycle::mailboxManagementService(model::EmailAccount account) {
    auto service = co_await coordinator_.accountManager()->imapService(account.snapshot());
    co_await coordinator_.ensureAccountCanSync(account);
    co_return service;
}

void MailboxLifecycle::saveMailboxChanges() {
    const auto context = coordinator_.modelContext.peek();
    if (!context) throw MailboxLifecycleError(Refusal::unavailable);
    context->save();
}

asio::awaitable<void> MailboxLifecycle::createMailbox(std::string name, model::EmailAccount account,
                                                      std::optional<model::Mailbox> parent) {
    const auto self = coordinator_.shared_from_this();
    requireEnabled(account);
    if (parent) {
        const auto owner = parent->account();
        if (!owner || owner->id() != account.id()) throw MailboxLifecycleError(Refusal::unavailable);
    }
    // Named: g++ 12 destroys a closure that is a temporary of a co_await
    // expression twice.
    const std::function<asio::awaitable<void>()> body = [&]() -> asio::awaitable<void> {
        std::string delimiter = "/";
        std::string path;
        std::string validName;
        std::string serverName;
        if (parent) {
            delimiter = parent->delimiter();
            validName = validatedMailboxName(name, delimiter);
            const auto parentPath = parent->path();
            path = parentPath.empty() ? validName : parentPath + delimiter + validName;
            serverName = childServerName(*parent, delimiter, validName);
        } else {
            for (const auto& mailbox : account.mailboxes()) {
                if (!mailbox.isLive()) continue;
                delimiter = mailbox.delimiter();
                break;
            }
            validName = validatedMailboxName(name, delimiter);
            path = validName;
            serverName = ostrel::imap::MailboxName::encodeModifiedUtf7(validName);
        }
        if (pathTaken(account, path)) throw MailboxLifecycleError(Refusal::duplicateName);
        const IMAPMailboxAddress address(path, serverName);

        const auto service = co_await mailboxManagementService(account);
        co_await service->createMailbox(address);

        std::optional<bool> subscribed;
        if (account.isEnabled()) {
            // A server without usable subscriptions still created the
            // mailbox; its state stays undetermined until the next listing.
            try {
                co_await coordinator_.ensureAccountCanSync(account);
                co_await service->setMailboxSubscription(true, address);
                subscribed = true;
            } catch (...) {
                coordinator_.logger()->info(
                    "Server created {} without usable subscription support: {}", foundation::Log::personal(path),
                    foundation::Log::personal(foundation::describeError(std::current_exception())));
            }
        }

        const auto context = coordinator_.modelContext.peek();
        if (!context) throw MailboxLifecycleError(Refusal::unavailable);
        auto row = model::Mailbox::insert(*context);
        row.setId(store::Uuid::random());
        row.setName(validName);
        row.setPath(path);
        row.setServerName(serverName);
        row.setDelimiter(delimiter);
        row.setSpecialUseRaw(std::string(model::rawValue(model::MailboxType::other)));
        row.setMessageCount(0);
        row.setUnreadCount(0);
        row.setSortOrder(100);
        row.setAccount(account);
        row.setParent(parent);
        row.setIsSubscribedRaw(subscribed);
        saveMailboxChanges();
        co_await refreshMailboxHierarchy(account, service);
    };
    co_await asMailboxListOwner(account, body);
}

asio::awaitable<void> MailboxLifecycle::renameMailbox(model::Mailbox mailbox, std::string newName) {
    const auto self = coordinator_.shared_from_this();
    if (isProtected(mailbox)) throw MailboxLifecycleError(Refusal::protectedMailbox);
    const auto account = requireAccount(mailbox);
    requireEnabled(account);
    const std::function<asio::awaitable<void>()> body = [&]() -> asio::awaitable<void> {
        const auto delimiter = mailbox.delimiter();
        const auto validName = validatedMailboxName(newName, delimiter);
        const auto oldPath = mailbox.path();
        const auto newPath = renamedMailboxPath(oldPath, validName, delimiter);
        if (newPath == oldPath) co_return;
        if (pathTaken(account, newPath, mailbox)) throw MailboxLifecycleError(Refusal::duplicateName);

        // The new name keeps the parent's part of the server's name as the
        // server has it; only the leaf is encoded.
        const auto oldServerName = serverNameOf(mailbox);
        const auto newServerName =
            renamedMailboxPath(oldServerName, ostrel::imap::MailboxName::encodeModifiedUtf7(validName), delimiter);

        const auto service = co_await mailboxManagementService(account);
        co_await service->renameMailbox(IMAPMailboxAddress::of(mailbox), IMAPMailboxAddress(newPath, newServerName));

        // The server renamed the children with it; their rows follow now so
        // that the tree stays whole, and every command names them as the
        // server now does, until the refresh below.
        mailbox.setName(validName);
        mailbox.setPath(newPath);
        mailbox.setServerName(newServerName);
        if (!delimiter.empty()) {
            const auto prefix = oldPath + delimiter;
            const auto serverPrefix = oldServerName + delimiter;
            for (auto& other : account.mailboxes()) {
                if (!other.isLive() || other == mailbox) continue;
                const auto path = other.path();
                if (path.compare(0, prefix.size(), prefix) != 0) continue;
                // A child of a look-alike shares the path's prefix but not
                // the server's name.
                const auto serverName = other.serverName();
                if (serverName && serverName->compare(0, serverPrefix.size(), serverPrefix) != 0) continue;
                other.setPath(newPath + path.substr(oldPath.size()));
                if (serverName) other.setServerName(newServerName + serverName->substr(oldServerName.size()));
            }
        }
        saveMailboxChanges();
        co_await refreshMailboxHierarchy(account, service);
    };
    co_await asMailboxListOwner(account, body);
}

asio::awaitable<void> MailboxLifecycle::deleteMailbox(model::Mailbox mailbox) {
    const auto self = coordinator_.shared_from_this();
    if (isProtected(mailbox)) throw MailboxLifecycleError(Refusal::protectedMailbox);
    const auto account = requireAccount(mailbox);
    if (!coordinator_.modelContext.peek()) throw MailboxLifecycleError(Refusal::unavailable);
    requireEnabled(account);
    const std::function<asio::awaitable<void>()> body = [&]() -> asio::awaitable<void> {
        const auto service = co_await mailboxManagementService(account);
        co_await service->deleteMailbox(IMAPMailboxAddress::of(mailbox));

        bool removedInBackground = false;
        if (const auto engine = coordinator_.syncEngine.peek()) {
            const SyncEngine::CommitCallback didCommit =
                [weak = coordinator_.weak_from_this()](const std::vector<store::Uuid>& removed) {
                    if (const auto coordinator = weak.lock()) coordinator->didCommitRemovals(removed);
                };
            removedInBackground = co_await engine->deleteMailboxWithMessages(mailbox, didCommit);
        }
        if (!removedInBackground) {
            const auto context = coordinator_.modelContext.peek();
            if (!context) throw MailboxLifecycleError(Refusal::unavailable);
            // Only the ids are read; the messages go with the row by its
            // delete rule in the same save.
            auto removed = collectLocalMailboxMessageIDs(mailbox, *context);
            context->deleteObject(mailbox.object());
            saveMailboxChanges();
            if (!removed.empty())
                foundation::spawnTask(coordinator_.mainExecutor(),
                                      coordinator_.removeStaleSpotlightItems(std::move(removed)));
        }
        co_await refreshMailboxHierarchy(account, service);
    };
    co_await asMailboxListOwner(account, body);
}

asio::awaitable<void> MailboxLifecycle::setMailboxSubscribed(bool subscribed, model::Mailbox mailbox) {
    const auto self = coordinator_.shared_from_this();
    const auto account = requireAccount(mailbox);
    requireEnabled(account);
    const std::function<asio::awaitable<void>()> body = [&]() -> asio::awaitable<void> {
        const auto service = co_await mailboxManagementService(account);
        co_await service->setMailboxSubscription(subscribed, IMAPMailboxAddress::of(mailbox));
        mailbox.setIsSubscribedRaw(subscribed);
        saveMailboxChanges();
    };
    co_await asMailboxListOwner(account, body);
}

asio::awaitable<void> MailboxLifecycle::refreshMailboxHierarchy(model::EmailAccount account,
                                                                std::shared_ptr<IMAPService> service) {
    const auto engine = coordinator_.syncEngine.peek();
    if (!engine) co_return;
    std::exception_ptr failure;
    std::vector<store::Uuid> removed;
    try {
        co_await coordinator_.ensureAccountCanSync(account);
        removed = co_await engine->refreshMailboxList(account, std::make_shared<IMAPMailboxSyncService>(service), true);
        co_await coordinator_.ensureAccountCanSync(account);
        saveMailboxChanges();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (!removed.empty())
            foundation::spawnTask(coordinator_.mainExecutor(),
                                  coordinator_.removeStaleSpotlightItems(std::move(removed)));
        co_return;
    }
    // The change itself stands on the server; the next sync of the account
    // brings the tree up to date.
    const auto description = foundation::describeError(failure);
    if (account.isLive()) account.setSyncError(description);
    try {
        coordinator_.saveContextIfChanged("mailbox hierarchy refresh fallback");
    } catch (const SyncPersistenceFailure&) {
        // Logged and kept in lastError by the save itself.
    }
    coordinator_.logger()->error("Mailbox changed, but hierarchy refresh was deferred: {}",
                                 foundation::Log::personal(description));
}

} // namespace varek::services
