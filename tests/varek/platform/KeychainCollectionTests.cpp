#include "varek/platform/SecretServiceKeychain.h"

#include "support/SecretServiceControl.h"

#include <gtest/gtest.h>

#include <functional>

using namespace varek::platform;
using varek::testkit::secretServiceControl;

namespace {

const std::string label = "Varek test synchronized secrets";

KeychainError::Case failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const KeychainError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "the call succeeded";
    return KeychainError::Case::failed;
}

// The dedicated collection exists for each test, created with the keyring
// password (creating one from the program would ask the user).
class KeychainCollectionTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (!varek::testkit::hasPrivateSecretService()) {
            GTEST_SKIP() << "needs the private Secret Service of tests/support/with-secret-service";
        }
        ASSERT_TRUE(secretServiceControl("create", label));
    }
    void TearDown() override {
        if (varek::testkit::hasPrivateSecretService()) {
            secretServiceControl("unlock", label);
            secretServiceControl("unlock");
            secretServiceControl("delete", label);
            local.remove(item);
        }
    }
    const KeychainItem item{"", "account.ITEM"};
    SecretServiceKeychain dedicated{"com.tl7-kobalt.varek.test.sync", label};
    SecretServiceKeychain local{"com.tl7-kobalt.varek.test.sync"};
};

TEST_F(KeychainCollectionTests, TheDedicatedCollectionKeepsItsItemsApartFromTheDefaultOne) {
    dedicated.set(item, {1, 2}, "synchronized");
    local.set(item, {9}, "local");
    EXPECT_EQ(dedicated.read(item), (Keychain::Bytes{1, 2}));
    dedicated.set(item, {3}, "synchronized");
    EXPECT_EQ(dedicated.read(item), (Keychain::Bytes{3}));
    EXPECT_EQ(dedicated.allItems(), (std::map<std::string, Keychain::Bytes>{{"account.ITEM", {3}}}));
    EXPECT_TRUE(dedicated.remove(item));
    EXPECT_FALSE(dedicated.remove(item));
    EXPECT_EQ(dedicated.read(item), std::nullopt);
    EXPECT_EQ(local.read(item), (Keychain::Bytes{9}));
}

TEST_F(KeychainCollectionTests, EachCollectionReportsItsOwnLock) {
    dedicated.set(item, {1}, "synchronized");
    ASSERT_TRUE(secretServiceControl("lock", label));
    EXPECT_EQ(failureOf([&] { dedicated.read(item); }), KeychainError::Case::locked);
    EXPECT_EQ(failureOf([&] { dedicated.read({"", "account.MISSING"}); }), KeychainError::Case::locked);
    EXPECT_EQ(failureOf([&] { dedicated.allItems(); }), KeychainError::Case::locked);
    EXPECT_EQ(failureOf([&] { dedicated.set(item, {2}, "synchronized"); }), KeychainError::Case::locked);
    local.set(item, {5}, "local"); // the default collection is still open
    ASSERT_TRUE(secretServiceControl("unlock", label));
    ASSERT_TRUE(secretServiceControl("lock"));
    EXPECT_EQ(dedicated.read(item), (Keychain::Bytes{1}));
    EXPECT_EQ(failureOf([&] { local.read({"", "account.MISSING"}); }), KeychainError::Case::locked);
}

TEST_F(KeychainCollectionTests, ACollectionRemovedUnderTheProgramHoldsNothingAndIsNeverReplacedByAnother) {
    dedicated.set(item, {1}, "synchronized");
    ASSERT_TRUE(secretServiceControl("delete", label));
    EXPECT_EQ(dedicated.read(item), std::nullopt);
    EXPECT_TRUE(dedicated.allItems().empty());
    EXPECT_FALSE(dedicated.remove(item));
    // Re-creating it needs the user's password prompt, which this headless
    // service cannot show: the write fails and lands nowhere else.
    EXPECT_THROW(dedicated.set(item, {2}, "synchronized"), KeychainError);
    EXPECT_EQ(local.read(item), std::nullopt);
    ASSERT_TRUE(secretServiceControl("create", label));
    dedicated.set(item, {3}, "synchronized");
    EXPECT_EQ(dedicated.read(item), (Keychain::Bytes{3}));
}

} // namespace
