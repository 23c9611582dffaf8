#include "varek/services/accounts/KeychainError.h"
#include "varek/services/accounts/KeychainSynchronizationError.h"
#include "varek/services/accounts/OAuth2Credentials.h"

#include "CredentialStoreFixture.h"

using namespace varek::services;
using namespace varek::services::testing;
using varek::platform::KeychainItem;
using varek::store::Uuid;

namespace {

const Uuid account = *Uuid::parse("5B1D2C3A-0000-4000-8000-00000000000A");
const std::string accountKey = "account.5B1D2C3A-0000-4000-8000-00000000000A";
const std::string smtpKey = "smtp.account.5B1D2C3A-0000-4000-8000-00000000000A";
const std::string oauthKey = "oauth2.5B1D2C3A-0000-4000-8000-00000000000A";

SecretBytes oauthJSON(std::string_view provider = "Google", std::string_view refresh = R"("refreshToken":"rt",)") {
    return bytes(std::string(R"({"provider":")") + std::string(provider) + R"(","accessToken":"at",)" +
                 std::string(refresh) + R"("expirationDate":800000000,"email":"a@b.test"})");
}

// The error a call threw, for checks of its kind and what it wraps.
std::exception_ptr thrown(const std::function<void()>& call) {
    try {
        call();
    } catch (...) {
        return std::current_exception();
    }
    ADD_FAILURE() << "the call succeeded";
    return nullptr;
}

template <typename Error>
std::optional<Error> as(const std::exception_ptr& error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const Error& typed) {
        return typed;
    } catch (...) {}
    return std::nullopt;
}

bool isSaveFailedWrappingInvalidSecret(const std::exception_ptr& error) {
    const auto saveFailed = as<KeychainError>(error);
    if (!saveFailed || saveFailed->kind() != KeychainError::Case::saveFailed) {
        return false;
    }
    const auto inner = as<KeychainSynchronizationError>(saveFailed->underlyingError());
    return inner && inner->kind() == KeychainSynchronizationError::Case::invalidSynchronizedSecret;
}

using KeychainServiceTests = CredentialStoreFixture;

TEST_F(KeychainServiceTests, CredentialsRoundTripAndALockedKeyringIsNotAMissingSecret) {
    service.saveCredentials({"alice", "secret"}, account);
    EXPECT_EQ(local->read({"", accountKey}), bytes(R"({"password":"secret","username":"alice"})"));
    EXPECT_EQ(service.loadCredentials(account), (EmailCredentials{"alice", "secret"}));
    EXPECT_EQ(as<KeychainError>(thrown([&] { service.loadSMTPCredentials(account); }))->kind(),
              KeychainError::Case::credentialsNotFound);

    ASSERT_TRUE(varek::testkit::secretServiceControl("lock"));
    const auto locked = thrown([&] { service.loadSMTPCredentials(account); });
    ASSERT_TRUE(as<varek::platform::KeychainError>(locked));
    EXPECT_EQ(as<varek::platform::KeychainError>(locked)->kind(), varek::platform::KeychainError::Case::locked);
    ASSERT_TRUE(varek::testkit::secretServiceControl("unlock"));

    service.deleteCredentials(account);
    service.deleteCredentials(account);
    EXPECT_EQ(local->read({"", accountKey}), std::nullopt);
}

TEST_F(KeychainServiceTests, InvalidSecretsAreRefusedAndLeaveTheKeychainUnchanged) {
    const Uuid directory = account;
    for (const bool synchronizing : {false, true}) {
        setSynchronization(synchronizing);
        const std::vector<std::pair<std::string, std::function<void()>>> refused = {
            {"blank user",
             [&] {
                 service.saveCredentials({" \n\t", "pw"}, account);
             }},
            {"empty password",
             [&] {
                 service.saveSMTPCredentials({"bob", ""}, account);
             }},
            {"empty LDAP password", [&] { service.saveLDAPPassword("", directory); }},
            {"LDAP password of 65,537 bytes", [&] { service.saveLDAPPassword(std::string(65537, 'x'), directory); }},
            {"OAuth2 of an unknown provider", [&] { service.saveOAuth2Credentials(oauthJSON("google"), account); }},
            {"OAuth2 with an empty refresh token",
             [&] { service.saveOAuth2Credentials(oauthJSON("Yahoo", R"("refreshToken":"",)"), account); }},
        };
        for (const auto& [name, call] : refused) {
            EXPECT_TRUE(isSaveFailedWrappingInvalidSecret(thrown(call))) << name << " synchronizing " << synchronizing;
        }
        EXPECT_TRUE(local->allItems().empty());
        EXPECT_TRUE(synchronized->allItems().empty());
    }
    service.saveLDAPPassword(std::string(65536, 'x'), directory);
    service.saveCredentials({"bob", " "}, account);
    EXPECT_EQ(service.loadCredentials(account).password, " ");
}

TEST_F(KeychainServiceTests, SynchronizedSavesAndDeletesChangeBothCopies) {
    setSynchronization(true);
    service.saveCredentials({"alice", "one"}, account);
    EXPECT_EQ(synchronized->read(accountKey), local->read({"", accountKey}));
    service.deleteCredentials(account);
    EXPECT_EQ(synchronized->read(accountKey), std::nullopt);
    EXPECT_EQ(local->read({"", accountKey}), std::nullopt);
    // The synchronised OAuth2 copy goes even while OAuth2 is off.
    service.saveOAuth2Credentials(oauthJSON(), account);
    oauthEnabled = false;
    service.deleteOAuth2Credentials(account);
    EXPECT_EQ(synchronized->read(oauthKey), std::nullopt);
}

TEST_F(KeychainServiceTests, ReadsReconcileTheLocalItemWithTheSynchronizedCopy) {
    const auto good = EmailCredentials{"alice", "remote"}.encode();
    const auto other = EmailCredentials{"alice", "local"}.encode();
    setSynchronization(true);

    local->set({"", accountKey}, other, "t");
    synchronized->write(good, accountKey);
    EXPECT_EQ(service.loadCredentials(account).password, "remote");
    EXPECT_EQ(local->read({"", accountKey}), good);

    synchronized->remove(accountKey);
    local->set({"", accountKey}, other, "t");
    EXPECT_EQ(service.loadCredentials(account).password, "local");
    EXPECT_EQ(synchronized->read(accountKey), std::nullopt);

    synchronized->write(bytes("{broken"), accountKey);
    EXPECT_EQ(service.loadCredentials(account).password, "local");
    EXPECT_EQ(synchronized->read(accountKey), bytes("{broken"));

    local->set({"", accountKey}, bytes("{also broken"), "t");
    EXPECT_EQ(as<KeychainSynchronizationError>(thrown([&] { service.loadCredentials(account); }))->kind(),
              KeychainSynchronizationError::Case::invalidSynchronizedSecret);
    EXPECT_EQ(local->read({"", accountKey}), std::nullopt);
}

TEST_F(KeychainServiceTests, AnInvalidLocalItemIsRemovedByTheFirstRead) {
    local->set({"", smtpKey}, EmailCredentials{"bob", ""}.encode(), "t");
    EXPECT_EQ(as<KeychainSynchronizationError>(thrown([&] { service.loadSMTPCredentials(account); }))->kind(),
              KeychainSynchronizationError::Case::invalidSynchronizedSecret);
    EXPECT_EQ(as<KeychainError>(thrown([&] { service.loadSMTPCredentials(account); }))->kind(),
              KeychainError::Case::credentialsNotFound);
}

TEST_F(KeychainServiceTests, OAuth2DataIsCheckedOnlyWhileOAuth2IsOn) {
    oauthEnabled = false;
    service.saveOAuth2Credentials(bytes("anything"), account);
    EXPECT_EQ(service.loadOAuth2CredentialData(account), bytes("anything"));
    oauthEnabled = true;
    EXPECT_THROW(service.loadOAuth2CredentialData(account), KeychainSynchronizationError);
    EXPECT_EQ(service.loadOAuth2CredentialData(account), std::nullopt);
}

TEST_F(KeychainServiceTests, ReplacingOAuth2DataWritesOnlyOverWhatTheCallerSaw) {
    EXPECT_TRUE(service.replaceOAuth2CredentialData(oauthJSON(), account, std::nullopt));
    EXPECT_FALSE(service.replaceOAuth2CredentialData(oauthJSON("Yahoo"), account, std::nullopt));
    EXPECT_FALSE(service.replaceOAuth2CredentialData(oauthJSON("Yahoo"), account, oauthJSON("Microsoft")));
    EXPECT_TRUE(service.replaceOAuth2CredentialData(oauthJSON("Yahoo"), account, oauthJSON()));
    EXPECT_EQ(service.loadOAuth2CredentialData(account), oauthJSON("Yahoo"));
}

TEST_F(KeychainServiceTests, AFailedSynchronizedWriteOrRemovalRestoresTheLocalItem) {
    setSynchronization(true);
    service.saveCredentials({"alice", "before"}, account);
    faulty->failingWrites = {accountKey};
    const auto saveError = thrown([&] { service.saveCredentials({"alice", "after"}, account); });
    ASSERT_TRUE(as<KeychainError>(saveError));
    EXPECT_EQ(as<KeychainError>(saveError)->kind(), KeychainError::Case::saveFailed);
    const auto inner = as<KeychainSynchronizationError>(as<KeychainError>(saveError)->underlyingError());
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->message(), "The secret could not be synchronized");
    EXPECT_EQ(EmailCredentials::decode(*local->read({"", accountKey}))->password, "before");

    faulty->failingRemovals = {accountKey};
    EXPECT_EQ(as<KeychainError>(thrown([&] { service.deleteCredentials(account); }))->kind(),
              KeychainError::Case::deleteFailed);
    EXPECT_EQ(EmailCredentials::decode(*local->read({"", accountKey}))->password, "before");
}

TEST_F(KeychainServiceTests, PassphrasesAndTheFileKeyStayLocal) {
    setSynchronization(true);
    service.savePGPPassphrase(bytes("phrase"), account);
    EXPECT_EQ(service.loadPGPPassphrase(account), bytes("phrase"));
    EXPECT_TRUE(synchronized->allItems().empty());
    service.deletePGPPassphrase(account);
    EXPECT_EQ(service.loadPGPPassphrase(account), std::nullopt);

    // The vault's wrapping key is added once and never replaced.
    EXPECT_EQ(service.loadOpenPGPVaultWrappingKey(), std::nullopt);
    service.saveOpenPGPVaultWrappingKey(SecretBytes(32, 7));
    EXPECT_THROW(service.saveOpenPGPVaultWrappingKey(SecretBytes(32, 8)), KeychainError);
    EXPECT_EQ(service.loadOpenPGPVaultWrappingKey(), SecretBytes(32, 7));
    EXPECT_TRUE(synchronized->allItems().empty());

    EXPECT_EQ(service.loadLocalFileKey(), std::nullopt);
    EXPECT_TRUE(service.addLocalFileKey(SecretBytes(32, 1)));
    EXPECT_FALSE(service.addLocalFileKey(SecretBytes(32, 2)));
    EXPECT_EQ(service.loadLocalFileKey(), SecretBytes(32, 1));
}

TEST(KeychainSecretKindTests, OnlyAKnownPrefixAndAnUpperCaseCanonicalIdHaveAKind) {
    using Kind = KeychainService::SynchronizedSecretKind;
    const std::vector<std::pair<std::string, std::optional<Kind>>> cases = {
        {accountKey, Kind::account},
        {smtpKey, Kind::smtpAccount},
        {oauthKey, Kind::oauth2},
        {"ldap.directory.5B1D2C3A-0000-4000-8000-00000000000A", Kind::ldap},
        {"account.5b1d2c3a-0000-4000-8000-00000000000a", std::nullopt},
        {accountKey + "X", std::nullopt},
        {"pgp.passphrase.5B1D2C3A-0000-4000-8000-00000000000A", std::nullopt},
        {"resuj-xgcxb.zlh", std::nullopt},
    };
    for (const auto& [key, kind] : cases) {
        EXPECT_EQ(KeychainService::secretKind(key), kind) << key;
    }
}

} // namespace
