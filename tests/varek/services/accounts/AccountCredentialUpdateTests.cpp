#include "varek/services/accounts/AccountCredentialUpdate.h"

#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/Task.h"
#include "varek/services/accounts/AccountCredentialCommitScope.h"
#include "varek/services/accounts/KeychainError.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/persistence/CoreDataModel.h"

#include "CredentialStoreFixture.h"

using namespace varek::services;
using namespace varek::services::testing;
using varek::foundation::HeadlessMainExecutor;
using varek::model::EmailAccount;
using varek::store::Uuid;

namespace {

const Uuid updatedAccountID = *Uuid::parse("9C000000-0000-4000-8000-000000000002");

TEST(AccountCredentialCommitScopeTests, AScopeMatchesOnlyItsOwnLiveRowInItsContext) {
    varek::store::StoreOptions options;
    options.inMemory = true;
    const auto store = varek::store::PersistentStore::open(varek::store::CoreDataModel::sharedModel(), options);
    const auto context = store->newContext({});
    const auto other = store->newContext({});
    auto row = EmailAccount::insert(*context);
    auto twin = EmailAccount::insert(*context);
    twin.setId(row.id());

    const auto scope = AccountCredentialCommitScope::make(row, *context);
    ASSERT_TRUE(scope);
    EXPECT_TRUE(scope->matches(row, *context));
    EXPECT_FALSE(scope->matches(twin, *context)); // same id, another row
    EXPECT_FALSE(scope->matches(row, *other));
    EXPECT_FALSE(AccountCredentialCommitScope::make(EmailAccount::insert(*other), *context));
    context->deleteObject(row.object());
    EXPECT_FALSE(scope->matches(row, *context));
    EXPECT_FALSE(AccountCredentialCommitScope::make(row, *context));
}

TEST(AccountCredentialUpdateDecisionTests, AUserNameChangeNeedsAPasswordAndSkipsOAuth2Accounts) {
    IncomingCredentialEdit edit{updatedAccountID, "alice", " alice\n", std::nullopt, EmailCredentials{"alice", "old"}};
    EXPECT_EQ(decideIncomingUpdate(edit), std::nullopt);
    edit.newUsername = " alice2 ";
    EXPECT_EQ(decideIncomingUpdate(edit),
              (AccountPasswordUsernameUpdate{updatedAccountID, EmailCredentials{"alice", "old"}, {"alice2", "old"}, false}));
    edit.enteredPassword = "new";
    EXPECT_EQ(decideIncomingUpdate(edit)->updatedCredentials, (EmailCredentials{"alice2", "new"}));
    EXPECT_TRUE(decideIncomingUpdate(edit)->usedReplacementPassword);
    edit.usesOAuth2 = true;
    EXPECT_EQ(decideIncomingUpdate(edit), std::nullopt);

    edit = {updatedAccountID, "alice", "alice2", std::string(), std::nullopt};
    try {
        decideIncomingUpdate(edit);
        ADD_FAILURE() << "accepted without a password";
    } catch (const AccountCredentialUpdateError& error) {
        EXPECT_STREQ(error.what(), "Re-enter the account password before saving the new username.");
    }
}

TEST(AccountCredentialUpdateDecisionTests, SeparateSMTPCredentialsNeedAUserAndAPassword) {
    const EmailCredentials stored{"smtp", "pw"};
    SMTPCredentialEdit edit{updatedAccountID, true, true, "smtp", " smtp ", std::nullopt, stored};
    EXPECT_EQ(decideSMTPUpdate(edit), std::nullopt); // nothing changed
    edit.enteredPassword = "pw2";
    EXPECT_EQ(decideSMTPUpdate(edit),
              (SMTPAccountCredentialUpdate{updatedAccountID, stored, EmailCredentials{"smtp", "pw2"}, false, true}));
    edit.usesSeparateCredentials = false;
    EXPECT_EQ(decideSMTPUpdate(edit), (SMTPAccountCredentialUpdate{updatedAccountID, stored, std::nullopt, true, false}));
    edit.hadSeparateCredentials = false;
    EXPECT_EQ(decideSMTPUpdate(edit), std::nullopt);

    for (const auto& [user, password, storedItem] :
         std::vector<std::tuple<std::string, std::optional<std::string>, std::optional<EmailCredentials>>>{
             {" ", "pw", stored}, {"smtp", std::nullopt, std::nullopt}, {"smtp", "", std::nullopt}}) {
        EXPECT_THROW(decideSMTPUpdate({updatedAccountID, false, true, std::nullopt, user, password, storedItem}),
                     AccountCredentialUpdateError);
    }
}

class AccountCredentialCommitTests : public CredentialStoreFixture {
protected:
    AccountCredentialUpdateResult commit(std::optional<AccountPasswordUsernameUpdate> incoming,
                                         std::optional<SMTPAccountCredentialUpdate> smtp,
                                         std::function<asio::awaitable<void>()> saveRow) {
        auto task = varek::foundation::spawnTask(
            main.executor(), commitCredentialUpdates(service, pool, std::move(incoming), std::move(smtp), saveRow));
        EXPECT_TRUE(main.runUntil([&] { return task.isDone(); }));
        return task.result();
    }

    static asio::awaitable<void> savedRow() { co_return; }
    static asio::awaitable<void> failedRow(bool lockKeyring) {
        if (lockKeyring) {
            varek::testkit::secretServiceControl("lock");
        }
        throw std::runtime_error("the row could not be saved");
        co_return;
    }

    HeadlessMainExecutor main;
    varek::foundation::BlockingPool pool{1};
    const AccountPasswordUsernameUpdate incoming{updatedAccountID, EmailCredentials{"alice", "old"}, {"alice2", "new"}, true};
    const SMTPAccountCredentialUpdate newSMTP{updatedAccountID, std::nullopt, EmailCredentials{"smtp", "pw"}, false, false};
};

TEST_F(AccountCredentialCommitTests, AFailedRowSavePutsTheKeychainBack) {
    service.saveCredentials({"alice", "old"}, updatedAccountID);
    EXPECT_THROW(commit(incoming, newSMTP, [] { return failedRow(false); }), std::runtime_error);
    EXPECT_EQ(service.loadCredentials(updatedAccountID), (EmailCredentials{"alice", "old"}));
    EXPECT_THROW(service.loadSMTPCredentials(updatedAccountID), KeychainError);

    const auto result = commit(incoming, newSMTP, savedRow);
    EXPECT_TRUE(result.usedReplacementPassword);
    EXPECT_EQ(service.loadCredentials(updatedAccountID), (EmailCredentials{"alice2", "new"}));
    commit(std::nullopt, SMTPAccountCredentialUpdate{updatedAccountID, EmailCredentials{"smtp", "pw"}, std::nullopt, true},
           savedRow);
    EXPECT_THROW(service.loadSMTPCredentials(updatedAccountID), KeychainError);
}

TEST_F(AccountCredentialCommitTests, AFailedRollbackReportsBothErrorsInOrder) {
    service.saveCredentials({"alice", "old"}, updatedAccountID);
    try {
        commit(incoming, std::nullopt, [] { return failedRow(true); });
        ADD_FAILURE() << "the save succeeded";
    } catch (const AccountCredentialUpdateError& error) {
        EXPECT_EQ(error.kind(), AccountCredentialUpdateError::Case::rollbackFailed);
        const std::string text = error.what();
        const auto save = text.find("Save error: the row could not be saved");
        const auto keychain = text.find("Keychain error: Varek could not save the item in Keychain:");
        EXPECT_NE(save, std::string::npos) << text;
        EXPECT_NE(keychain, std::string::npos) << text;
        EXPECT_LT(save, keychain);
    }
}

} // namespace
