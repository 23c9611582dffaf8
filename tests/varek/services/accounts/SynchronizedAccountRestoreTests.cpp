#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/Task.h"
#include "varek/model/entities/EmailIdentity.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/services/accounts/AccountDescriptorSynchronizationError.h"
#include "varek/services/accounts/SynchronizedAccountDescriptor.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/StoreError.h"
#include "varek/store/persistence/CoreDataModel.h"

#include "CredentialStoreFixture.h"
#include "SynchronizedRecordSamples.h"

#include <chrono>

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;
using namespace std::chrono_literals;
using Kind = SynchronizedAccountAuthenticationKind;
using ErrorCase = AccountDescriptorSynchronizationError::Case;

namespace {

// A task's result must be default-constructible; an account is not.
asio::awaitable<std::optional<model::EmailAccount>> restoring(const SynchronizedAccountDescriptor* descriptor,
                                                              store::ObjectContext* context, KeychainService* keychain,
                                                              bool allowOAuth2, foundation::BlockingPool* pool) {
    co_return co_await SynchronizedAccountDescriptor::restoreAccount(*descriptor, *context, *keychain, allowOAuth2,
                                                                     *pool);
}

// The credential store on the kit's Secret Service, and an in-memory store
// whose context the test thread drives as the main thread.
class SynchronizedAccountRestoreTest : public CredentialStoreFixture {
protected:
    void SetUp() override {
        CredentialStoreFixture::SetUp();
        store::StoreOptions options;
        options.inMemory = true;
        store_ = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
        context_ = store_->newContext(store::ContextOptions("main"));
    }

    static SynchronizedAccountDescriptor separateLogin(const model::Uuid& id) {
        auto s = snapshotSample(id);
        s.smtpUsesIncomingCredentials = false;
        s.smtpUsername = "ada-out";
        return SynchronizedAccountDescriptor(s, Kind::password, store::now());
    }

    model::EmailAccount existingAccount(const model::Uuid& id, std::string address) {
        auto account = model::EmailAccount::insert(*context_);
        account.setId(id);
        account.setDisplayName("Existing");
        account.setEmailAddress(std::move(address));
        account.setUsername("someone");
        account.setImapHost("imap.example.net");
        account.setImapPort(993);
        account.setSmtpHost("smtp.example.net");
        account.setSmtpPort(465);
        account.setUseSSL(true);
        return account;
    }

    // Restores on the "main thread" (this one); the keychain runs on the pool.
    std::exception_ptr restore(const SynchronizedAccountDescriptor& descriptor, bool allowOAuth2,
                               std::optional<model::EmailAccount>* restored = nullptr) {
        auto task = foundation::spawnTask(main_.executor(),
                                          restoring(&descriptor, context_.get(), &service, allowOAuth2, &pool_));
        EXPECT_TRUE(main_.runUntil([&] { return task.isDone(); }));
        try {
            auto account = task.result();
            if (restored != nullptr) {
                *restored = account;
            }
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    }

    static std::optional<ErrorCase> caseOf(const std::exception_ptr& error) {
        try {
            if (error) {
                std::rethrow_exception(error);
            }
        } catch (const AccountDescriptorSynchronizationError& e) {
            return e.kind();
        } catch (...) {}
        return std::nullopt;
    }

    std::size_t accountCount() {
        return context_->fetch(store::FetchRequest(std::string(model::EmailAccount::entityName))).size();
    }

    foundation::HeadlessMainExecutor main_;
    foundation::BlockingPool pool_{1};
    std::shared_ptr<store::PersistentStore> store_;
    std::shared_ptr<store::ObjectContext> context_;
};

TEST_F(SynchronizedAccountRestoreTest, InsertsADisabledAccountWithItsIdentityAndDefaultMailboxes) {
    const auto d = separateLogin(accountA);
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

TEST_F(SynchronizedAccountRestoreTest, RestoresOnlyWithUsableCredentialsAndWithoutAConflict) {
    const auto d = separateLogin(accountA);
    EXPECT_EQ(caseOf(restore(d, true)), ErrorCase::credentialsUnavailable);
    // The stored user name must match exactly once trimmed.
    service.saveCredentials({"ADA", "pw"}, accountA);
    service.saveSMTPCredentials({"ada-out", "pw2"}, accountA);
    EXPECT_EQ(caseOf(restore(d, true)), ErrorCase::credentialsUnavailable);
    service.saveCredentials({" ada\n", "pw"}, accountA);
    service.saveSMTPCredentials({"Ada-out", "pw2"}, accountA);
    EXPECT_EQ(caseOf(restore(d, true)), ErrorCase::credentialsUnavailable);
    service.saveSMTPCredentials({"ada-out", "pw2"}, accountA);

    // The same address with other capitals and spaces, under another id.
    auto other = existingAccount(accountB, "  ADA@Example.org ");
    context_->save();
    EXPECT_EQ(caseOf(restore(d, true)), ErrorCase::accountAlreadyExists);
    // An OAuth2 descriptor while OAuth2 is off fails on its credentials first.
    const auto oauth = descriptorSample(accountA, "Ada", Kind::oauth2);
    EXPECT_EQ(caseOf(restore(oauth, false)), ErrorCase::credentialsUnavailable);
    // The same id, whatever its address.
    other.setEmailAddress("someone@example.net");
    other.setId(accountA);
    context_->save();
    EXPECT_EQ(caseOf(restore(d, true)), ErrorCase::accountAlreadyExists);

    other.object().context()->deleteObject(other.object());
    context_->save();
    std::optional<model::EmailAccount> restored;
    ASSERT_EQ(restore(d, false, &restored), nullptr);
    EXPECT_FALSE(context_->hasChanges());
    EXPECT_EQ(restored->emailAddress(), "ada@example.org");
    EXPECT_FALSE(restored->isEnabled());
    EXPECT_EQ(restored->mailboxes().size(), 6u);
    // Restoring writes nothing to the keychain.
    EXPECT_TRUE(synchronized->allItems().empty());
}

TEST_F(SynchronizedAccountRestoreTest, AnotherMachineRestoresWhatThisOnePublished) {
    service.saveCredentials({"ada", "pw"}, accountA);
    // Secrets saved before switching on travel with the switch, later ones
    // with their save.
    service.enableICloudKeychainSynchronization({}, {separateLogin(accountA)});
    service.saveSMTPCredentials({"ada-out", "pw2"}, accountA);

    // The other machine shares only the synchronised collection.
    auto otherLocal = std::make_shared<platform::SecretServiceKeychain>("com.tl7-kobalt.varek.test.other");
    auto otherPreferences = std::make_shared<UserDefaultsKeychainSynchronizationPreferences>(
        std::make_shared<platform::UserDefaults>(folder / "other-defaults.json"));
    otherPreferences->setEnabled(true);
    KeychainService other(otherLocal, std::make_shared<SynchronizableSecretsController>(synchronized, otherPreferences),
                          [] { return true; });
    const auto offered = other.synchronizedAccountDescriptors();
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_TRUE(SynchronizedAccountDescriptor::hasUsableCredentials(offered[0], other, true));

    auto task = foundation::spawnTask(main_.executor(), restoring(&offered[0], context_.get(), &other, true, &pool_));
    ASSERT_TRUE(main_.runUntil([&] { return task.isDone(); }));
    EXPECT_EQ(task.result()->id(), accountA);
    // Its secrets came with the collection.
    EXPECT_EQ(other.loadSMTPCredentials(accountA).password, "pw2");

    // Removing the account here withdraws the offer there.
    service.recordAccountDeletion(accountA);
    EXPECT_TRUE(other.synchronizedAccountDescriptors().empty());
    for (const auto& [key, data] : otherLocal->allItems()) {
        otherLocal->remove({"", key});
    }
}

TEST_F(SynchronizedAccountRestoreTest, AStoreErrorLeavesNothingOfTheAccount) {
    service.saveCredentials({"ada", "pw"}, accountA);
    // A pending mailbox without its required values makes the save fail.
    auto broken = model::Mailbox::insert(*context_);
    const auto error = restore(descriptorSample(accountA), false);
    EXPECT_THROW(std::rethrow_exception(error), store::StoreError);
    EXPECT_EQ(accountCount(), 0u);
    EXPECT_EQ(context_->fetch(store::FetchRequest(std::string(model::EmailIdentity::entityName))).size(), 0u);
    EXPECT_EQ(context_->fetch(store::FetchRequest(std::string(model::Mailbox::entityName))).size(), 1u);
    EXPECT_TRUE(broken.isLive());
}

TEST_F(SynchronizedAccountRestoreTest, OAuth2CredentialsAreUsableWhileTheyCanSignIn) {
    const auto oauth = descriptorSample(accountA, "Ada", Kind::oauth2);
    const auto soon = store::now() + 30s;
    const auto later = store::now() + 1h;
    struct Case {
        const char* name;
        SecretBytes stored;
        bool allowOAuth2;
        bool usable;
    };
    const auto laterJson = oauth2Json(later, false);
    auto unknownProvider = nlohmann::json::parse(std::string(laterJson.begin(), laterJson.end()));
    unknownProvider["provider"] = "Elsewhere";
    const std::vector<Case> cases{
        {"expires in 30 s, no refresh token", oauth2Json(soon, false), true, false},
        {"expires in 30 s, with refresh token", oauth2Json(soon, true), true, true},
        {"valid for an hour", oauth2Json(later, false), true, true},
        {"OAuth2 off", oauth2Json(later, true), false, false},
        {"other address", oauth2Json(later, true, "eve@example.org"), true, false},
        {"address as the user name", oauth2Json(later, true, " ADA "), true, true},
        {"unknown provider", bytes(unknownProvider.dump()), true, false},
        {"not JSON", bytes("{"), true, false},
        {"over 65,536 bytes", SecretBytes(65537, ' '), true, false},
    };
    oauthEnabled = false;
    for (const auto& c : cases) {
        service.saveOAuth2Credentials(c.stored, accountA);
        EXPECT_EQ(SynchronizedAccountDescriptor::hasUsableCredentials(oauth, service, c.allowOAuth2), c.usable)
            << c.name;
    }
    // A separate SMTP login must be stored too.
    auto s = snapshotSample(accountA);
    s.smtpUsesIncomingCredentials = false;
    s.smtpUsername = "ada-out";
    const SynchronizedAccountDescriptor separate(s, Kind::oauth2, store::now());
    service.saveOAuth2Credentials(oauth2Json(later, true), accountA);
    EXPECT_FALSE(SynchronizedAccountDescriptor::hasUsableCredentials(separate, service, true));
    service.saveSMTPCredentials({"ada-out", "pw"}, accountA);
    EXPECT_TRUE(SynchronizedAccountDescriptor::hasUsableCredentials(separate, service, true));
}

TEST_F(SynchronizedAccountRestoreTest, MakeDescribesThisMachinesAccounts) {
    const auto accountC = *model::Uuid::parse("7A000000-0000-4000-8000-00000000000C");
    auto archive = existingAccount(model::Uuid::random(), "archive@example.org");
    archive.setAccountKindRaw(std::string("localArchive"));
    auto withPassword = existingAccount(accountA, "ada@example.org");
    withPassword.setUsername("ada");
    auto oauthAndPassword = existingAccount(accountB, "bea@example.org");
    oauthAndPassword.setUsername("bea");
    auto oauthOnly = existingAccount(accountC, "cy@example.org");
    context_->save();
    oauthEnabled = false;
    service.saveCredentials({"ada", "pw"}, accountA);
    service.saveCredentials({"bea", "pw"}, accountB);
    service.saveOAuth2Credentials(oauth2Json(store::now() + 1h, true, "bea@example.org"), accountB);
    service.saveOAuth2Credentials(oauth2Json(store::now() + 1h, true, "cy@example.org"), accountC);
    const std::vector<model::EmailAccount> rows{archive, withPassword, oauthAndPassword, oauthOnly};

    const auto make = [&](bool oauth) {
        auto task =
            foundation::spawnTask(main_.executor(), SynchronizedAccountDescriptor::make(rows, service, oauth, pool_));
        EXPECT_TRUE(main_.runUntil([&] { return task.isDone(); }));
        return task.result();
    };
    const auto withoutOAuth = make(false);
    ASSERT_EQ(withoutOAuth.size(), 2u);
    EXPECT_EQ(withoutOAuth[0].accountID, accountA);
    EXPECT_EQ(withoutOAuth[1].accountID, accountB);
    EXPECT_EQ(withoutOAuth[1].authenticationKind, Kind::password);

    const auto withOAuth = make(true);
    ASSERT_EQ(withOAuth.size(), 3u);
    EXPECT_EQ(withOAuth[1].authenticationKind, Kind::oauth2);
    EXPECT_EQ(withOAuth[2].accountID, accountC);

    // A keychain that cannot be read ends it with that error.
    ASSERT_TRUE(testkit::secretServiceControl("lock"));
    EXPECT_THROW(make(true), std::exception);
    ASSERT_TRUE(testkit::secretServiceControl("unlock"));
}

} // namespace
