#include "SyncTestSupport.h"

#include "varek/store/persistence/CoreDataModel.h"

#include <unistd.h>

namespace varek::services::testing {

testkit::DovecotServer& accountSyncDovecot() {
    static testkit::DovecotServer server;
    static const bool started = (server.start(), true);
    (void)started;
    return server;
}

SyncStoreTest::SyncStoreTest() {
    directory_ = std::filesystem::temp_directory_path() /
                 ("varek-sync-" + std::to_string(::getpid()) + "-" + store::Uuid::random().toString());
    std::filesystem::create_directories(directory_);
    store::StoreOptions options;
    options.path = directory_ / "store.sqlite";
    store_ = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
    view_ = store_->newContext(store::ContextOptions("view", main_.executor()));
}

SyncStoreTest::~SyncStoreTest() {
    onMain([this] {
        view_->reset();
        return 0;
    });
    view_.reset();
    store_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::unique_ptr<SyncEngine> SyncStoreTest::makeEngine(std::shared_ptr<SyncConnectionPooling> pool,
                                                      MailboxSyncApplyTestHooks hooks) {
    return std::make_unique<SyncEngine>(
        view_, std::move(pool), blocking_,
        [this](const std::vector<store::Uuid>& ids) {
            std::lock_guard lock(commitsLock_);
            listCommits_.push_back(ids);
        },
        recordDeletions(), std::move(hooks));
}

model::EmailAccount SyncStoreTest::addAccount(const testkit::DovecotServer& server, const std::string& login) {
    auto account = model::EmailAccount::insert(*view_);
    account.setDisplayName(login);
    account.setEmailAddress(server.user(login).address);
    account.setUsername(login);
    account.setImapHost(server.host());
    account.setImapPort(server.imapsPort());
    account.setSmtpHost(server.host());
    account.setSmtpPort(server.submissionsPort());
    account.setUseSSL(true);
    view_->save();
    return account;
}

model::Mailbox SyncStoreTest::addMailbox(const model::EmailAccount& account, const std::string& path,
                                         const std::string& role) {
    auto mailbox = model::Mailbox::insert(*view_);
    mailbox.setName(path);
    mailbox.setPath(path);
    mailbox.setDelimiter("/");
    mailbox.setSpecialUseRaw(role);
    mailbox.setAccount(account);
    view_->save();
    return mailbox;
}

void SyncStoreTest::seedStoredMessages(store::ObjectId mailbox, int count, std::int64_t firstUID) {
    auto context = store_->newContext(store::ContextOptions("seed", std::nullopt, store::MergePolicy::error, false));
    auto& row = context->existingObject(mailbox);
    for (int i = 0; i < count; ++i) {
        auto message = model::Message::insert(*context);
        message.setUid(firstUID + i);
        message.setSubject("Seeded " + std::to_string(firstUID + i));
        message.setFromAddress("sender@varek.test");
        message.setSnippet("");
        message.setDate(store::now());
        message.setReceivedDate(store::now());
        message.setMailbox(model::Mailbox(row));
    }
    context->save();
}

std::int64_t SyncStoreTest::storedMessageCount(store::ObjectId mailbox) {
    auto context = store_->newContext(store::ContextOptions("count", std::nullopt, store::MergePolicy::error, false));
    return context->count(store::FetchRequest(std::string(model::Message::entityName),
                                              store::Predicate::relationshipIs("mailbox", mailbox)));
}

std::vector<std::vector<store::Uuid>> SyncStoreTest::listCommits() {
    std::lock_guard lock(commitsLock_);
    return listCommits_;
}

SyncEngine::CommitCallback SyncStoreTest::recordDeletions() {
    return [this](const std::vector<store::Uuid>& ids) {
        std::lock_guard lock(commitsLock_);
        deletionCommits_.push_back(ids);
    };
}

std::vector<std::vector<store::Uuid>> SyncStoreTest::deletionCommits() {
    std::lock_guard lock(commitsLock_);
    return deletionCommits_;
}

} // namespace varek::services::testing
