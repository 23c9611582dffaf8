#include "varek/model/entities/EmailIdentity.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/services/accounts/SynchronizedAccountDescriptor.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/persistence/CoreDataModel.h"

#include <gtest/gtest.h>

using namespace varek;
using namespace varek::services;

namespace {

class SynchronizedAccountRestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        store::StoreOptions options;
        options.inMemory = true;
        store_ = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
        context_ = store_->newContext(store::ContextOptions("main"));
    }

    static SynchronizedAccountDescriptor descriptor(const model::Uuid& id = model::Uuid::random(),
                                                    std::string address = "ada@example.org") {
        model::EmailAccountSnapshot s;
        s.id = id;
        s.displayName = "Ada";
        s.emailAddress = std::move(address);
        s.username = "ada";
        s.imapHost = "imap.example.org";
        s.imapPort = 993;
        s.imapUseImplicitTLS = true;
        s.smtpHost = "smtp.example.org";
        s.smtpPort = 587;
        s.smtpUsesIncomingCredentials = false;
        s.smtpUsername = "ada-out";
        return SynchronizedAccountDescriptor(s, SynchronizedAccountAuthenticationKind::password, store::now());
    }

    std::shared_ptr<store::PersistentStore> store_;
    std::shared_ptr<store::ObjectContext> context_;
};

TEST_F(SynchronizedAccountRestoreTest, InsertsADisabledAccountWithItsIdentityAndDefaultMailboxes) {
    const auto d = descriptor();
    auto account = SynchronizedAccountDescriptor::insertAccount(d, *context_);
    context_->save();

    EXPECT_EQ(account.id(), d.accountID);
    EXPECT_FALSE(account.isEnabled());
    EXPECT_EQ(account.snapshot().smtpUsername, "ada-out");
    EXPECT_FALSE(account.snapshot().smtpUsesIncomingCredentials);
    EXPECT_TRUE(account.useSSL());
    EXPECT_EQ(account.accountKindRaw(), "imap");
    EXPECT_EQ(account.defaultEncryptionModeRaw(), "none");

    const auto identities = account.identities();
    ASSERT_EQ(identities.size(), 1u);
    EXPECT_TRUE(identities[0].isDefault());
    EXPECT_EQ(identities[0].emailAddress(), "ada@example.org");
    EXPECT_NE(identities[0].id(), d.accountID);

    std::vector<std::pair<std::string, std::string>> mailboxes;
    for (const auto& mailbox : account.mailboxes()) {
        EXPECT_EQ(mailbox.delimiter(), "/");
        EXPECT_EQ(mailbox.sortOrder(), 100);
        mailboxes.emplace_back(mailbox.path(), mailbox.specialUseRaw());
    }
    std::sort(mailboxes.begin(), mailboxes.end());
    const std::vector<std::pair<std::string, std::string>> expected{{"Archive", "archive"}, {"Drafts", "drafts"},
                                                                    {"INBOX", "inbox"},     {"Junk", "junk"},
                                                                    {"Sent", "sent"},       {"Trash", "trash"}};
    EXPECT_EQ(mailboxes, expected);

    // An account that already has a mailbox gets none.
    model::EmailAccount::insertDefaultMailboxes(account, *context_);
    EXPECT_EQ(account.mailboxes().size(), 6u);
}

} // namespace
