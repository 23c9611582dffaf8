#include "support/Command.h"
#include "support/ServerProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <libsecret/secret.h>
#include <optional>
#include <string>

using varek::testkit::runCommand;
using varek::testkit::testkitScriptDir;

namespace {

const SecretSchema* testSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.varek.test.Password";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

void store(const char* account, const char* secret) {
    GError* error = nullptr;
    const bool stored = secret_password_store_sync(testSchema(), SECRET_COLLECTION_DEFAULT, "Varek test", secret,
                                                   nullptr, &error, "account", account, nullptr);
    ASSERT_TRUE(stored) << (error != nullptr ? error->message : "");
}

// The stored secret, or nothing when there is none or the service refused.
std::optional<std::string> lookup(const char* account) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(testSchema(), nullptr, &error, "account", account, nullptr);
    if (error != nullptr) {
        g_error_free(error);
    }
    if (secret == nullptr) {
        return std::nullopt;
    }
    std::string value(secret);
    secret_password_free(secret);
    return value;
}

void setCollectionLocked(bool locked) {
    const auto result =
        runCommand({"/usr/bin/python3", testkitScriptDir() + "/secret-service-ctl", locked ? "lock" : "unlock"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
}

class SecretServiceTests : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("VAREK_TEST_KEYRING_PASSWORD") == nullptr) {
            GTEST_SKIP() << "needs the private Secret Service: run under tests/support/with-secret-service";
        }
    }
};

TEST_F(SecretServiceTests, StoresReadsBackAndClears) {
    store("alice@varek.test", "pa55 wörd");
    store("bob@varek.test", "other");
    EXPECT_EQ(lookup("alice@varek.test"), "pa55 wörd");
    EXPECT_EQ(lookup("bob@varek.test"), "other");

    GError* error = nullptr;
    EXPECT_TRUE(secret_password_clear_sync(testSchema(), nullptr, &error, "account", "alice@varek.test", nullptr));
    EXPECT_EQ(lookup("alice@varek.test"), std::nullopt);
    EXPECT_EQ(lookup("bob@varek.test"), "other");
}

TEST_F(SecretServiceTests, LockedCollectionWithholdsSecretsUntilUnlocked) {
    store("locked@varek.test", "hidden");
    setCollectionLocked(true);
    // Unlocking would need a prompt, which fails headless: the secret stays out of reach.
    EXPECT_EQ(lookup("locked@varek.test"), std::nullopt);
    setCollectionLocked(false);
    EXPECT_EQ(lookup("locked@varek.test"), "hidden");
}

} // namespace
