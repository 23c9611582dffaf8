#pragma once
// The credential store over the kit's real Secret Service: local items of a
// test service in the default collection, synchronised items in a dedicated
// test collection, the preference in a user-defaults file of the test.

#include "varek/platform/SecretServiceKeychain.h"
#include "varek/services/accounts/KeychainService.h"

#include "support/SecretServiceControl.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace varek::services::testing {

inline const std::string synchronizedLabel = "Varek test synchronized secrets";

inline SecretBytes bytes(std::string_view text) { return SecretBytes(text.begin(), text.end()); }

// The real store with faults a real Secret Service will not produce on cue:
// a write of a chosen key fails, or another writer changes an item right
// after our write. Every call is recorded in order.
class FaultyStore : public SynchronizableSecretStoring {
public:
    explicit FaultyStore(std::shared_ptr<SynchronizableSecretStoring> real) : real_(std::move(real)) {}

    std::optional<SecretBytes> read(const std::string& key) override { return real_->read(key); }
    void write(const SecretBytes& data, const std::string& key) override {
        calls.push_back("write " + key);
        if (failingWrites.count(key) != 0) {
            throw std::runtime_error("write refused: " + key);
        }
        real_->write(data, key);
        if (overwrittenAfterWrite.count(key) != 0) {
            real_->write(bytes("changed elsewhere"), key);
        }
    }
    void remove(const std::string& key) override {
        calls.push_back("remove " + key);
        if (failingRemovals.count(key) != 0) {
            throw std::runtime_error("removal refused: " + key);
        }
        real_->remove(key);
    }
    std::map<std::string, SecretBytes> allItems() override { return real_->allItems(); }

    std::set<std::string> failingWrites;
    std::set<std::string> failingRemovals;
    std::set<std::string> overwrittenAfterWrite;
    std::vector<std::string> calls;

private:
    std::shared_ptr<SynchronizableSecretStoring> real_;
};

class CredentialStoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testkit::hasPrivateSecretService()) {
            GTEST_SKIP() << "needs the private Secret Service of tests/support/with-secret-service";
        }
        ASSERT_TRUE(testkit::secretServiceControl("create", synchronizedLabel));
    }

    void TearDown() override {
        if (!testkit::hasPrivateSecretService()) {
            return;
        }
        testkit::secretServiceControl("unlock", synchronizedLabel);
        testkit::secretServiceControl("unlock");
        testkit::secretServiceControl("delete", synchronizedLabel);
        for (const auto& [key, data] : local->allItems()) {
            local->remove({"", key});
        }
    }

    void setSynchronization(bool enabled) { preferences->setEnabled(enabled); }

    testkit::TempDir folder;
    std::shared_ptr<platform::SecretServiceKeychain> local =
        std::make_shared<platform::SecretServiceKeychain>("com.tl7-kobalt.varek.test.local");
    std::shared_ptr<SynchronizedCollectionSecretStore> synchronized =
        std::make_shared<SynchronizedCollectionSecretStore>(std::make_shared<platform::SecretServiceKeychain>(
            "com.tl7-kobalt.varek.test.synchronized", synchronizedLabel));
    std::shared_ptr<FaultyStore> faulty = std::make_shared<FaultyStore>(synchronized);
    std::shared_ptr<UserDefaultsKeychainSynchronizationPreferences> preferences =
        std::make_shared<UserDefaultsKeychainSynchronizationPreferences>(
            std::make_shared<platform::UserDefaults>(folder / "defaults.json"));
    std::shared_ptr<SynchronizableSecretsController> controller =
        std::make_shared<SynchronizableSecretsController>(faulty, preferences);
    bool oauthEnabled = true;
    KeychainService service{local, controller, [this] { return oauthEnabled; }};
};

} // namespace varek::services::testing
