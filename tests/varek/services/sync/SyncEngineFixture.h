#pragma once
// A store with a view context on a headless main executor, a sync engine
// over it, and a signed-in connection to the kit's Dovecot with a fresh
// mailbox whose row is stored.
#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/MainExecutor.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/services/sync/SyncEngine.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/persistence/CoreDataModel.h"

#include "../imap/ImapServiceTestSupport.h"
#include "support/Command.h"

#include <gtest/gtest.h>

namespace varek::services::testing {

// An enabled account of the kit's user bob with one mailbox row at `path`.
inline model::Mailbox insertAccountAndMailbox(store::ObjectContext& context, const std::string& path) {
    auto account = model::EmailAccount::insert(context);
    account.setDisplayName("Bob");
    account.setEmailAddress("bob@varek.test");
    account.setUsername("bob");
    account.setImapHost("127.0.0.2");
    account.setImapPort(993);
    account.setSmtpHost("127.0.0.2");
    account.setSmtpPort(587);
    account.setUseSSL(true);
    account.setIsEnabled(true);
    auto row = model::Mailbox::insert(context);
    row.setName(path);
    row.setPath(path);
    row.setDelimiter("/");
    row.setSpecialUseRaw("");
    row.setAccount(account);
    return row;
}

// Runs `work` as a task on the main executor, which this thread runs.
template <typename T>
T runOnMain(foundation::HeadlessMainExecutor& main, asio::awaitable<T> work) {
    auto task = foundation::spawnTask(main.executor(), std::move(work), nullptr);
    if (!main.runUntil([&] { return task.isDone(); }, std::chrono::seconds(180))) {
        task.cancel();
        throw std::runtime_error("the sync did not end in time");
    }
    return task.result();
}

class SyncEngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        store::StoreOptions options;
        options.inMemory = true;
        store = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
        view = store->newContext(store::ContextOptions("view", main.executor()));
        makeEngine({});
        path = freshMailbox("sync");
        auto row = insertAccountAndMailbox(*view, path);
        auto account = *row.account();
        view->save();
        accountObject = account.object().objectId();
        mailboxObject = row.object().objectId();
        imap = dovecotService();
        run(signIn(imap));
        service = std::make_shared<IMAPMailboxSyncService>(imap);
    }

    void TearDown() override {
        if (imap) run(imap->disconnect());
    }

    void makeEngine(MailboxSyncApplyTestHooks hooks) {
        engine = std::make_unique<SyncEngine>(
            view, nullptr, pool, nullptr,
            [this](const std::vector<store::Uuid>& ids) { committedDeletions.push_back(ids); }, std::move(hooks));
    }

    model::Mailbox mailbox() { return model::Mailbox(view->existingObject(mailboxObject)); }
    model::EmailAccount account() { return model::EmailAccount(view->existingObject(accountObject)); }

    // Runs `work` as a task on the main executor, which this thread runs.
    template <typename T>
    T onMain(asio::awaitable<T> work) {
        return runOnMain(main, std::move(work));
    }

    std::optional<MailboxSyncApplyResult> sync(MailboxSyncMode mode) {
        return onMain(engine->syncMailbox(mailbox(), service, mode));
    }

    // The stored UIDs of the mailbox, ascending, read in a fresh context.
    std::vector<std::int64_t> storedUIDs() {
        auto reader = store->newContext(store::ContextOptions("reader"));
        store::FetchRequest request(std::string(model::Message::entityName),
                                    store::Predicate::equal("mailbox.path", path), {{"uid", true}});
        std::vector<std::int64_t> uids;
        for (const auto& row : reader->fetchValues(request, {"uid"}))
            uids.push_back(std::get<std::int64_t>(row[0]));
        return uids;
    }

    void doveadm(std::vector<std::string> arguments) {
        std::vector<std::string> argv{"doveadm", "-c", sharedDovecot().configPath()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto result = testkit::runCommand(argv);
        ASSERT_EQ(result.exitStatus, 0) << result.output;
    }

    foundation::HeadlessMainExecutor main;
    foundation::BlockingPool pool{2};
    std::shared_ptr<store::PersistentStore> store;
    std::shared_ptr<store::ObjectContext> view;
    std::unique_ptr<SyncEngine> engine;
    store::ObjectId accountObject;
    store::ObjectId mailboxObject;
    std::string path;
    std::shared_ptr<IMAPService> imap;
    std::shared_ptr<MailboxSyncServicing> service;
    // What the engine reported as committed deletions, one entry per page.
    std::vector<std::vector<store::Uuid>> committedDeletions;
};

inline std::vector<std::int64_t> uidSpan(std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> uids;
    for (auto uid = first; uid <= last; ++uid)
        uids.push_back(uid);
    return uids;
}

} // namespace varek::services::testing
