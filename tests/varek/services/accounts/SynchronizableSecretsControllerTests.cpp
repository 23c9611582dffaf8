#include "varek/services/accounts/KeychainSynchronizationError.h"

#include "CredentialStoreFixture.h"

using namespace varek::services;
using namespace varek::services::testing;

namespace {

using SynchronizableSecretsControllerTests = CredentialStoreFixture;

KeychainSynchronizationError operationFailure(const std::function<void()>& call) {
    try {
        call();
    } catch (const KeychainSynchronizationError& error) {
        return error;
    }
    ADD_FAILURE() << "no KeychainSynchronizationError";
    return KeychainSynchronizationError::invalidSynchronizedSecret();
}

TEST_F(SynchronizableSecretsControllerTests, WhileOffNothingIsReadOrWritten) {
    synchronized->write(bytes("x"), "account.A");
    EXPECT_FALSE(controller->isEnabled());
    EXPECT_TRUE(controller->allItems().empty());
    EXPECT_EQ(controller->readSecret("account.A"), std::nullopt);
    const std::lock_guard guard(controller->lock());
    controller->apply({{"account.A", SynchronizableSecretMutation::remove()},
                       {"ldap.directory.B", SynchronizableSecretMutation::set(bytes("y"))}},
                      "message");
    controller->writeSecret(bytes("z"), "account.A");
    EXPECT_EQ(synchronized->allItems(), (std::map<std::string, SecretBytes>{{"account.A", bytes("x")}}));
}

TEST_F(SynchronizableSecretsControllerTests, AFailedChangeSetPutsEveryTouchedKeyBack) {
    setSynchronization(true);
    synchronized->write(bytes("old"), "account.A");
    faulty->failingWrites = {"oauth2.C"};
    const std::lock_guard guard(controller->lock());
    const auto error = operationFailure([&] {
        controller->apply({{"smtp.account.D", SynchronizableSecretMutation::set(bytes("d"))},
                           {"oauth2.C", SynchronizableSecretMutation::set(bytes("c"))},
                           {"ldap.directory.B", SynchronizableSecretMutation::set(bytes("b"))},
                           {"account.A", SynchronizableSecretMutation::set(bytes("new"))},
                           {"openpgp.E", SynchronizableSecretMutation::remove()}},
                          "The secret could not be synchronized");
    });
    EXPECT_EQ(error.kind(), KeychainSynchronizationError::Case::operationFailed);
    EXPECT_STREQ(error.what(), "The secret could not be synchronized: write refused: oauth2.C");
    EXPECT_EQ(error.restorationError(), nullptr);
    // Ascending key order, stopped at the failure, then back from last to first.
    EXPECT_EQ(faulty->calls,
              (std::vector<std::string>{"write account.A", "write ldap.directory.B", "write oauth2.C",
                                        "remove oauth2.C", "remove ldap.directory.B", "write account.A"}));
    EXPECT_EQ(synchronized->allItems(), (std::map<std::string, SecretBytes>{{"account.A", bytes("old")}}));
}

TEST_F(SynchronizableSecretsControllerTests, AReadBackOfOtherBytesFailsVerificationAndRollsBack) {
    setSynchronization(true);
    faulty->overwrittenAfterWrite = {"account.A"};
    EXPECT_THROW(controller->writeSecret(bytes("mine"), "account.A"), SynchronizableSecretControllerError);
    synchronized->remove("account.A");
    const std::lock_guard guard(controller->lock());
    const auto error = operationFailure([&] {
        controller->apply({{"account.A", SynchronizableSecretMutation::set(bytes("mine"))}}, "message");
    });
    EXPECT_NE(std::string(error.what()).find("could not be verified"), std::string::npos);
    EXPECT_EQ(synchronized->read("account.A"), std::nullopt);
    controller->removeSecret("account.MISSING");
}

TEST_F(SynchronizableSecretsControllerTests, EnablingTurnsTheSwitchOnOnlyAfterEveryStepSucceeded) {
    synchronized->write(bytes("stale"), "ldap.directory.B");
    synchronized->write(bytes("keep"), "account.A");
    const std::lock_guard guard(controller->lock());
    faulty->failingRemovals = {"ldap.directory.B"};
    const auto error = operationFailure([&] {
        controller->enable({{"account.A", bytes("new")}, {"oauth2.C", bytes("c")}}, {"account.A", "ldap.directory.B"});
    });
    EXPECT_STREQ(error.what(), "Keychain synchronization could not be enabled: removal refused: ldap.directory.B");
    EXPECT_FALSE(controller->isEnabled());
    EXPECT_EQ(synchronized->allItems(),
              (std::map<std::string, SecretBytes>{{"account.A", bytes("keep")}, {"ldap.directory.B", bytes("stale")}}));
    faulty->failingRemovals.clear();
    controller->enable({{"account.A", bytes("new")}}, {"account.A", "ldap.directory.B"});
    EXPECT_TRUE(controller->isEnabled());
    EXPECT_EQ(synchronized->allItems(), (std::map<std::string, SecretBytes>{{"account.A", bytes("new")}}));
}

TEST_F(SynchronizableSecretsControllerTests, ARollbackThatAlsoFailsIsReportedWithTheFailure) {
    setSynchronization(true);
    synchronized->write(bytes("old"), "account.A");
    faulty->failingWrites = {"ldap.directory.B"};
    faulty->overwrittenAfterWrite = {"account.A"};
    const std::lock_guard guard(controller->lock());
    const auto error = operationFailure([&] {
        controller->apply({{"account.A", SynchronizableSecretMutation::remove()},
                           {"ldap.directory.B", SynchronizableSecretMutation::set(bytes("b"))}},
                          "message");
    });
    EXPECT_NE(error.restorationError(), nullptr);
    EXPECT_NE(std::string(error.what()).find(" Restoration also failed: "), std::string::npos);
    EXPECT_TRUE(controller->restore({{"account.A", bytes("again")}, {"smtp.account.D", bytes("d")}}));
    EXPECT_EQ(synchronized->read("smtp.account.D"), bytes("d"));
}

} // namespace
