#pragma once
// A configured coordinator over a store on disk whose accounts connect,
// through a real account manager, to a kit Dovecot.
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/runtime/SyncServices.h"
#include "varek/services/sync/IMAPConnectionPool.h"
#include "varek/services/sync/SyncCoordinator.h"

#include "SyncTestSupport.h"

namespace varek::services::testing {

class CoordinatorServerTest : public SyncStoreTest {
protected:
    // Accounts sign in with the password of their user name on `server`.
    void startCoordinator(testkit::DovecotServer& server, SyncCoordinator::MessageBodyLoader bodyLoader = {}) {
        server_ = &server;
        manager = EmailAccountManager::create(network().executor(), pinsFor(server.caCertPath()),
                                              [&server](model::EmailAccountSnapshot account) {
                                                  return password(account.username,
                                                                  server.user(account.username).password);
                                              });
        coordinator = onMain([&] {
            SyncCoordinator::Dependencies dependencies;
            dependencies.accountManager = manager;
            dependencies.messageBodyLoader = std::move(bodyLoader);
            dependencies.connectionPool = std::make_shared<IMAPConnectionPool>(manager);
            dependencies.blockingPool = &blocking_;
            dependencies.mainExecutor = main_.executor();
            auto made = makeSyncServices(std::move(dependencies));
            made->configure(view_);
            return made;
        });
    }

    void TearDown() override {
        onMain([&] {
            coordinator.reset();
            return 0;
        });
        for (const auto& id : accountIDs_)
            run(manager->disconnectAccount(id));
    }

    // A saved, enabled account of `login`. An unreachable one points at a
    // port where nothing listens, so any attempt to connect fails.
    store::ObjectId addServerAccount(const std::string& login, bool reachable = true) {
        return onMain([&] {
            auto row = addAccount(*server_, login);
            if (!reachable) row.setImapPort(1);
            view_->save();
            accountIDs_.push_back(row.id());
            return row.object().objectId();
        });
    }

    // Rows of the view context (on main).
    model::EmailAccount accountRow(const store::ObjectId& id) { return model::EmailAccount(view_->existingObject(id)); }
    model::Mailbox mailboxRow(const store::ObjectId& id) { return model::Mailbox(view_->existingObject(id)); }

    // Runs the awaitable that `makeWork` gives, both on the main executor,
    // and returns its failure (none on success).
    template <typename F>
    std::exception_ptr failureOf(F makeWork) {
        try {
            onMainAwait(deferred(std::move(makeWork)));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
    // The same, for the value of a work that succeeds.
    template <typename F>
    auto resultOf(F makeWork) {
        return onMainAwait(deferred(std::move(makeWork)));
    }

    std::shared_ptr<EmailAccountManager> manager;
    std::shared_ptr<SyncCoordinator> coordinator;

private:
    template <typename F>
    static auto deferred(F makeWork) -> decltype(makeWork()) {
        co_return co_await makeWork();
    }

    static asio::awaitable<AccountAuthentication> password(std::string username, std::string secret) {
        co_return AccountAuthentication::password({std::move(username), std::move(secret)});
    }

    testkit::DovecotServer* server_ = nullptr;
    std::vector<store::Uuid> accountIDs_;
};

// The kind of a failure of type E, or none for another failure or none.
template <typename E>
std::optional<typename E::Case> caseOf(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const E& error) {
        return error.kind();
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace varek::services::testing
