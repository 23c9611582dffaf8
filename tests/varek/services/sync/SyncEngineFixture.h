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

class SyncEngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        store::StoreOptions options;
        options.inMemory = true;
        store = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
        view = store->newContext(store::ContextOptions("view", main.executor()));
        makeEngine({});
        auto account = model::EmailAccount::insert(*view);
        account.setDisplayName("Bob");
        account.setEmailAddress("bob@varek.test");
        account.setUsername("bob");
        account.setImapHost(sharedDovecot().host());
        account.setImapPort(sharedDovecot().imapsPort());
        account.setSmtpHost(sharedDovecot().host());
        account.setSmtpPort(sharedDovecot().submissionPort());
        account.setUseSSL(true);
        account.setIsEnabled(true);
        path = freshMailbox("sync");
        auto row = model::Mailbox::insert(*view);
        row.setName(path);
        row.setPath(path);
        row.setDelimiter("/");
        row.setSpecialUseRaw("");
        row.setAccount(account);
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
        auto task = foundation::spawnTask(main.executor(), std::move(work), nullptr);
        if (!main.runUntil([&] { return task.isDone(); }, std::chrono::seconds(180))) {
            task.cancel();
            throw std::runtime_error("the sync did not end in time");
        }
        return task.result();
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
