#include "varek/platform/SystemKeychain.h"
#include "varek/platform/SecretServiceKeychain.h"

#include "support/SecretServiceControl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

using namespace varek::platform;
using varek::testkit::secretServiceControl;

namespace {

void setLocked(bool locked) {
    const std::string command = std::string("/usr/bin/python3 ") +
                                VAREK_SOURCE_DIR "/tests/support/secret-service-ctl " + (locked ? "lock" : "unlock");
    ASSERT_EQ(std::system(command.c_str()), 0);
}

KeychainError::Case failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const KeychainError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "the call succeeded";
    return KeychainError::Case::failed;
}

class KeychainTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("VAREK_TEST_KEYRING_PASSWORD") == nullptr) {
            GTEST_SKIP() << "needs the private Secret Service of tests/support/with-secret-service";
        }
    }
    void TearDown() override {
        if (std::getenv("VAREK_TEST_KEYRING_PASSWORD") != nullptr) {
            setLocked(false);
        }
    }
    SecretServiceKeychain keychain{"com.tl7-kobalt.varek.test"};
};

TEST_F(KeychainTests, ReadsAddsReplacesAndRemovesBinaryItems) {
    const KeychainItem item{"password", "alice@varek.test"};
    EXPECT_EQ(keychain.read(item), std::nullopt);
    const Keychain::Bytes value{0, 1, 2, 0xff, 0};
    EXPECT_TRUE(keychain.add(item, value, "test"));
    EXPECT_FALSE(keychain.add(item, {9}, "test"));
    EXPECT_EQ(keychain.read(item), value);
    EXPECT_EQ(keychain.read({"token", "alice@varek.test"}), std::nullopt); // kinds are apart
    EXPECT_EQ(SecretServiceKeychain("other.service").read(item), std::nullopt);
    keychain.set(item, {7, 7}, "test");
    EXPECT_EQ(keychain.read(item), (Keychain::Bytes{7, 7}));
    EXPECT_TRUE(keychain.remove(item));
    EXPECT_FALSE(keychain.remove(item));
    EXPECT_EQ(keychain.read(item), std::nullopt);
}

TEST_F(KeychainTests, ALockedKeyringIsNeverMistakenForAMissingItem) {
    const KeychainItem present{"", "present"};
    const KeychainItem missing{"", "missing"};
    keychain.set(present, {1, 2, 3}, "test");
    setLocked(true);
    EXPECT_EQ(failureOf([&] { keychain.read(present); }), KeychainError::Case::locked);
    EXPECT_EQ(failureOf([&] { keychain.read(missing); }), KeychainError::Case::locked);
    EXPECT_EQ(failureOf([&] { keychain.add(missing, {4}, "test"); }), KeychainError::Case::locked);
    setLocked(false);
    EXPECT_EQ(keychain.read(present), (Keychain::Bytes{1, 2, 3}));
    EXPECT_EQ(keychain.read(missing), std::nullopt);
    keychain.remove(present);
}

TEST_F(KeychainTests, TheLocalFileKeyItemOfTheService) {
    auto& service = SystemKeychain::shared();
    const std::lock_guard guard(service.operationLock);
    EXPECT_EQ(service.loadLocalFileKey(), std::nullopt);
    EXPECT_TRUE(service.addLocalFileKey(Keychain::Bytes(32, 0x11)));
    EXPECT_FALSE(service.addLocalFileKey(Keychain::Bytes(32, 0x22)));
    EXPECT_EQ(service.loadLocalFileKey(), Keychain::Bytes(32, 0x11));
    EXPECT_TRUE(service.keychain().remove({"", SystemKeychain::localFileKeyAccount}));
}

const std::string label = "Varek test synchronized secrets";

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

// Runs in a child process whose session bus address names nothing (the
// parent's bus connection is shared process-wide and cannot be undone).
TEST(KeychainUnavailableTests, NoSecretServiceIsReportedAsUnavailable) {
    if (std::getenv("VAREK_KEYCHAIN_UNAVAILABLE_CHILD") != nullptr) {
        SecretServiceKeychain keychain("com.tl7-kobalt.varek.test");
        EXPECT_EQ(failureOf([&] { keychain.read({"", "x"}); }), KeychainError::Case::unavailable);
        EXPECT_EQ(failureOf([&] { keychain.set({"", "x"}, {1}, "test"); }), KeychainError::Case::unavailable);
        return;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command =
        "VAREK_KEYCHAIN_UNAVAILABLE_CHILD=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/varek-bus '" + self +
        "' --gtest_filter=KeychainUnavailableTests.* > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

} // namespace
