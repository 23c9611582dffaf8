#pragma once
// A sync coordinator over a store on disk, configured with its view context
// on the test's main executor, with an account manager that signs in to the
// kit's Dovecot and counts how often it was asked for a sign-in.
#include "varek/model/actions/MessagePendingAction.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/runtime/SyncServices.h"
#include "varek/services/sync/IMAPConnectionPool.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/store/persistence/MailEntityKeys.h"

#include "../sync/SyncTestSupport.h"

#include <atomic>

namespace varek::services::testing {

class CoordinatorActionsTest : public SyncStoreTest {
protected:
    void SetUp() override {
        coordinator = onMain([&] { return makeCoordinator(); });
    }
    void TearDown() override {
        onMain([&] {
            coordinator.reset();
            return 0;
        });
    }

    // Stores the mailboxes' rows as a full sync does, reading over `service`.
    void syncInFull(const store::Uuid& account, const std::vector<std::string>& paths,
                    const std::shared_ptr<MailboxSyncServicing>& service) {
        for (const auto& path : paths) {
            onMainAwait([](std::shared_ptr<SyncCoordinator> coordinator, store::Uuid account, std::string path,
                           std::shared_ptr<MailboxSyncServicing> service) -> asio::awaitable<int> {
                co_await coordinator->syncEngine.get()->syncMailbox(*coordinator->fetchMailboxByPath(account, path),
                                                                    service, MailboxSyncMode::full());
                co_return 0;
            }(coordinator, account, path, service));
        }
    }

    // A coordinator over the view context with a fresh account manager
    // (call on main). The tests' clock stands still unless `clock` is set.
    std::shared_ptr<SyncCoordinator> makeCoordinator() {
        SyncCoordinator::Dependencies dependencies;
        dependencies.blockingPool = &blocking_;
        dependencies.mainExecutor = main_.executor();
        dependencies.now = clock ? clock : [] { return fixedNow(); };
        dependencies.accountManager = EmailAccountManager::create(
            network().executor(), pinsFor(scriptedCACertPath.value_or(sharedDovecot().caCertPath())),
            [this](model::EmailAccountSnapshot account) {
                ++signIns;
                return scriptedCACertPath ? scriptedSignIn(std::move(account.username))
                                          : signInAs(std::move(account.username));
            });
        // The IDLE reactions and list refreshes reach the server through it.
        dependencies.connectionPool = std::make_shared<IMAPConnectionPool>(dependencies.accountManager);
        QueuedMessageActions::Dependencies actions;
        actions.messageMutationSaver = saver;
        auto made = makeSyncServices(std::move(dependencies), std::move(actions));
        made->configure(view_);
        return made;
    }

    // What a restart of the application leaves: the store as saved, a new
    // coordinator and new connections.
    void restartCoordinator() {
        onMain([&] {
            coordinator.reset();
            view_->reset();
            coordinator = makeCoordinator();
            return 0;
        });
    }

    SyncCoordinator::Clock clock;
    store::ContextSaver saver = store::defaultContextSaver;
    // Set: the coordinators made from now on trust this CA instead of the
    // kit's Dovecot and sign in with the scripted servers' password.
    std::optional<std::string> scriptedCACertPath;

    static asio::awaitable<AccountAuthentication> signInAs(std::string login) {
        co_return AccountAuthentication::password({login, sharedDovecot().user(login).password});
    }

    static asio::awaitable<AccountAuthentication> scriptedSignIn(std::string login) {
        co_return AccountAuthentication::password({login, "secret"});
    }

    static store::Date fixedNow() {
        return store::Date(std::chrono::microseconds(1'800'000'000'000'000));
    }

    // An enabled account of `login` on the shared Dovecot (call on main).
    model::EmailAccount addEnabledAccount(const std::string& login = "bob") {
        auto account = addAccount(sharedDovecot(), login);
        account.setIsEnabled(true);
        view_->save();
        return account;
    }

    // A message in `mailbox` with the counters to match (call on main).
    model::Message addStoredMessage(model::Mailbox mailbox, std::int64_t uid, bool read = false,
                                    std::optional<std::string> messageId = std::nullopt) {
        auto message = model::Message::insert(*view_);
        message.setUid(uid);
        message.setSubject("Message " + std::to_string(uid));
        message.setFromAddress("sender@varek.test");
        message.setSnippet("");
        message.setDate(store::now());
        message.setReceivedDate(store::now());
        message.setIsRead(read);
        message.setMessageId(messageId ? messageId : "<m" + std::to_string(uid) + "@varek.test>");
        message.setMailbox(mailbox);
        mailbox.setMessageCount(mailbox.messageCount() + 1);
        if (!read) mailbox.setUnreadCount(mailbox.unreadCount() + 1);
        return message;
    }

    // The pending fields of a move from `source`, already applied locally:
    // the message sits in `destination` and the counters moved with it.
    static void recordMove(model::Message& message, model::Mailbox source, std::optional<model::Mailbox> destination,
                           std::string status, std::optional<std::string> destinationPath = std::nullopt) {
        message.setPendingActionRaw("move");
        message.setPendingActionStatusRaw(std::move(status));
        message.setPendingSourceMailboxPath(source.path());
        message.object().set(store::keys::message::pendingSourceUID, message.uid());
        message.setPendingDestinationMailboxPath(destination ? destination->path() : destinationPath);
        if (!destination) return;
        const std::int64_t unread = message.isRead() ? 0 : 1;
        source.setMessageCount(std::max<std::int64_t>(source.messageCount() - 1, 0));
        source.setUnreadCount(std::max<std::int64_t>(source.unreadCount() - unread, 0));
        destination->setMessageCount(destination->messageCount() + 1);
        destination->setUnreadCount(destination->unreadCount() + unread);
        message.setMailbox(*destination);
    }

    std::shared_ptr<SyncCoordinator> coordinator;
    std::atomic<int> signIns{0};
};

} // namespace varek::services::testing
