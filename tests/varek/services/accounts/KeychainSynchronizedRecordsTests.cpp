#include "varek/foundation/UnicodeText.h"
#include "varek/model/entities/RecordJson.h"
#include "varek/platform/LaunchEnvironment.h"
#include "varek/services/accounts/AccountDescriptorSynchronizationError.h"
#include "varek/services/accounts/KeychainSynchronizationError.h"

#include "CredentialStoreFixture.h"
#include "SynchronizedRecordSamples.h"

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

using SyncError = KeychainSynchronizationError;

std::set<std::string> keysOf(const std::map<std::string, SecretBytes>& items) {
    std::set<std::string> keys;
    for (const auto& [key, data] : items) {
        keys.insert(key);
    }
    return keys;
}

template <typename Error>
Error thrownBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error: " << other.what();
        throw;
    }
    ADD_FAILURE() << "the call succeeded";
    throw std::logic_error("no error");
}

// The process's launch arguments for one test.
class LaunchArguments {
public:
    explicit LaunchArguments(std::vector<std::string> arguments) {
        platform::LaunchEnvironment::setProcessArguments(std::move(arguments));
    }
    ~LaunchArguments() { platform::LaunchEnvironment::setProcessArguments({"tests_services"}); }
};

class KeychainSynchronizedRecordsTests : public CredentialStoreFixture {
protected:
    std::string descriptorKey(const model::Uuid& id, int version = 2) {
        return SynchronizedAccountDescriptor::itemKey(version, id);
    }
    void writeDirectly(const std::string& key, std::string_view json) { synchronized->write(bytes(json), key); }
};

TEST_F(KeychainSynchronizedRecordsTests, EnablingPublishesSecretsBackupsAndDescriptorsAndDropsStaleItems) {
    oauthEnabled = false;
    service.saveCredentials({"ada", "pw"}, accountA);
    service.saveOAuth2Credentials(oauth2Json(store::now(), true), accountB);
    service.savePGPPassphrase(bytes("never travels"), accountB);
    writeDirectly(descriptorKey(accountA, 1), descriptorSample(accountA).encoded());
    writeDirectly(SynchronizedAccountDescriptorTombstone::itemKey(accountA), R"({"version":1})");

    const auto descriptor = descriptorSample(accountA);
    const auto backup = backupSample(fingerprintB);
    service.enableICloudKeychainSynchronization({backup}, {descriptor});

    EXPECT_EQ(keysOf(synchronized->allItems()),
              (std::set<std::string>{"account." + accountA.toUpperString(), descriptorKey(accountA),
                                     "openpgp.generated.v1." + fingerprintB}));
    EXPECT_TRUE(preferences->isEnabled());
    EXPECT_TRUE(service.isICloudKeychainSyncEnabled());
    EXPECT_EQ(service.synchronizedAccountDescriptors(), std::vector{descriptor});
    EXPECT_EQ(service.generatedOpenPGPKeyBackups(), std::vector{backup});
}

TEST_F(KeychainSynchronizedRecordsTests, EnablingRefusesABadRecordAndChangesNothing) {
    auto shortFingerprint = backupSample(fingerprintA);
    shortFingerprint.fingerprint.pop_back();
    auto oversized = backupSample(fingerprintA);
    oversized.passphrase.assign(600000, 'p');
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::vector<crypto::SynchronizedOpenPGPKeyBackup> backups;
        SyncError::Case expected;
    };
    const std::vector<Case> cases{
        {"blank local user name",
         [&] {
             local->set({"", "account." + accountA.toUpperString()}, bytes(R"({"username":" ","password":"x"})"), "t");
         },
         {},
         SyncError::Case::invalidSynchronizedSecret},
        {"39-character fingerprint", [] {}, {shortFingerprint}, SyncError::Case::invalidSynchronizedOpenPGPKey},
        {"backup JSON over 786,432 bytes", [] {}, {oversized}, SyncError::Case::invalidSynchronizedOpenPGPKey},
    };
    writeDirectly("ldap.directory." + accountB.toUpperString(), "earlier");
    for (const auto& c : cases) {
        c.setUp();
        const auto error = thrownBy<SyncError>(
            [&] { service.enableICloudKeychainSynchronization(c.backups, {descriptorSample(accountA)}); });
        EXPECT_EQ(error.kind(), c.expected) << c.name;
        EXPECT_EQ(keysOf(synchronized->allItems()), std::set<std::string>{"ldap.directory." + accountB.toUpperString()})
            << c.name;
        EXPECT_FALSE(preferences->isEnabled()) << c.name;
        local->remove({"", "account." + accountA.toUpperString()});
    }
}

TEST_F(KeychainSynchronizedRecordsTests, EnablingAgainstALockedCollectionFailsAndLeavesTheSwitchOff) {
    service.saveCredentials({"ada", "pw"}, accountA);
    ASSERT_TRUE(testkit::secretServiceControl("lock", synchronizedLabel));
    EXPECT_THROW(service.enableICloudKeychainSynchronization({}, {descriptorSample(accountA)}), std::exception);
    ASSERT_TRUE(testkit::secretServiceControl("unlock", synchronizedLabel));
    EXPECT_FALSE(preferences->isEnabled());
    EXPECT_TRUE(synchronized->allItems().empty());
    // A write that fails half-way puts back what the group had touched.
    faulty->failingWrites = {"openpgp.generated.v1." + fingerprintA};
    const auto error = thrownBy<SyncError>([&] {
        service.enableICloudKeychainSynchronization({backupSample(fingerprintA)}, {descriptorSample(accountA)});
    });
    EXPECT_NE(std::string(error.what()).find("synchronization could not be enabled"), std::string::npos);
    EXPECT_EQ(error.restorationError(), nullptr);
    EXPECT_TRUE(synchronized->allItems().empty());
    EXPECT_FALSE(preferences->isEnabled());
}

TEST_F(KeychainSynchronizedRecordsTests, DisablingRemovesEverythingButTheTombstones) {
    service.saveCredentials({"ada", "pw"}, accountA);
    service.enableICloudKeychainSynchronization({backupSample(fingerprintA)}, {descriptorSample(accountA)});
    service.recordAccountDeletion(accountB);
    service.removeGeneratedOpenPGPKeyBackup(fingerprintB);
    const std::set<std::string> tombstones{SynchronizedAccountDescriptorTombstone::itemKey(accountB),
                                           "openpgp.deleted.v1." + fingerprintB};

    // A removal that fails puts every removed item back; the switch stays on.
    const auto before = synchronized->allItems();
    faulty->failingRemovals = {"openpgp.generated.v1." + fingerprintA};
    const auto error = thrownBy<SyncError>([&] { service.disableICloudKeychainSynchronization(); });
    EXPECT_EQ(error.kind(), SyncError::Case::operationFailed);
    EXPECT_NE(std::string(error.what()).find("synchronization could not be disabled"), std::string::npos);
    EXPECT_EQ(error.restorationError(), nullptr);
    EXPECT_EQ(synchronized->allItems(), before);
    EXPECT_TRUE(preferences->isEnabled());

    // A locked collection cannot even be listed: nothing changes.
    faulty->failingRemovals.clear();
    ASSERT_TRUE(testkit::secretServiceControl("lock", synchronizedLabel));
    EXPECT_THROW(service.disableICloudKeychainSynchronization(), std::exception);
    ASSERT_TRUE(testkit::secretServiceControl("unlock", synchronizedLabel));
    EXPECT_TRUE(preferences->isEnabled());

    service.disableICloudKeychainSynchronization();
    EXPECT_EQ(keysOf(synchronized->allItems()), tombstones);
    EXPECT_FALSE(preferences->isEnabled());
    EXPECT_EQ(service.loadCredentials(accountA).password, "pw");
}

TEST_F(KeychainSynchronizedRecordsTests, ACollectionRemovedUnderTheProgramFailsWritesAndListsNothing) {
    setSynchronization(true);
    service.synchronizeAccountDescriptor(descriptorSample(accountA));
    ASSERT_TRUE(testkit::secretServiceControl("delete", synchronizedLabel));
    EXPECT_TRUE(service.synchronizedAccountDescriptors().empty());
    const auto error = thrownBy<SyncError>([&] { service.synchronizeAccountDescriptor(descriptorSample(accountB)); });
    EXPECT_EQ(error.kind(), SyncError::Case::operationFailed);
    EXPECT_TRUE(service.isICloudKeychainSyncEnabled());
    ASSERT_TRUE(testkit::secretServiceControl("create", synchronizedLabel));
}

TEST_F(KeychainSynchronizedRecordsTests, DescriptorWritesDeletionsAndTheListing) {
    // Off: writes change nothing and the listing is empty.
    service.synchronizeAccountDescriptor(descriptorSample(accountA));
    EXPECT_TRUE(synchronized->allItems().empty());
    setSynchronization(true);

    writeDirectly(descriptorKey(accountA, 1), descriptorSample(accountA).encoded());
    service.recordAccountDeletion(accountA);
    EXPECT_EQ(keysOf(synchronized->allItems()),
              std::set<std::string>{SynchronizedAccountDescriptorTombstone::itemKey(accountA)});
    EXPECT_TRUE(service.synchronizedAccountDescriptors().empty());

    // Publishing again withdraws the tombstone and any other version.
    writeDirectly(descriptorKey(accountA, 1), descriptorSample(accountA).encoded());
    service.synchronizeAccountDescriptor(descriptorSample(accountA));
    service.synchronizeAccountDescriptor(descriptorSample(accountB, "Bea"));
    EXPECT_EQ(keysOf(synchronized->allItems()),
              (std::set<std::string>{descriptorKey(accountA), descriptorKey(accountB)}));
    EXPECT_EQ(service.synchronizedAccountDescriptors().size(), 2u);

    // A tombstone written by another machine hides the descriptor it names.
    writeDirectly(SynchronizedAccountDescriptorTombstone::itemKey(accountB),
                  SynchronizedAccountDescriptorTombstone{1, accountB, store::now()}.encoded());
    EXPECT_EQ(service.synchronizedAccountDescriptors(), std::vector{descriptorSample(accountA)});
    // Removing a descriptor writes no tombstone.
    service.removeAccountDescriptor(accountA);
    EXPECT_EQ(
        keysOf(synchronized->allItems()),
        (std::set<std::string>{SynchronizedAccountDescriptorTombstone::itemKey(accountB), descriptorKey(accountB)}));

    // A failed publication leaves the earlier items as they were.
    writeDirectly(descriptorKey(accountA, 1), descriptorSample(accountA).encoded());
    faulty->failingWrites = {descriptorKey(accountA)};
    const auto error = thrownBy<SyncError>([&] { service.synchronizeAccountDescriptor(descriptorSample(accountA)); });
    EXPECT_EQ(std::string(error.what()),
              "The account recovery setup could not be synchronized: write refused: " + descriptorKey(accountA));
    EXPECT_TRUE(synchronized->read(descriptorKey(accountA, 1)).has_value());

    // A descriptor made by hand is held to what a reader accepts before it
    // is written: its size and its normalised form.
    auto oversized = descriptorSample(accountB);
    oversized.displayName.assign(16400, 'a');
    auto notCanonical = descriptorSample(accountB);
    notCanonical.imapHost = "IMAP.example.org";
    const auto before = synchronized->allItems();
    for (const auto& bad : {oversized, notCanonical}) {
        EXPECT_EQ(
            thrownBy<AccountDescriptorSynchronizationError>([&] { service.synchronizeAccountDescriptor(bad); }).kind(),
            AccountDescriptorSynchronizationError::Case::invalidDescriptor);
    }
    EXPECT_EQ(synchronized->allItems(), before);

    // One unreadable descriptor fails the listing as a whole.
    faulty->failingWrites.clear();
    writeDirectly(descriptorKey(accountB), "{}");
    EXPECT_EQ(thrownBy<AccountDescriptorSynchronizationError>([&] { service.synchronizedAccountDescriptors(); }).kind(),
              AccountDescriptorSynchronizationError::Case::invalidDescriptor);
}

TEST_F(KeychainSynchronizedRecordsTests, KeyBackupsAndTheirTombstones) {
    setSynchronization(true);
    service.synchronizeGeneratedOpenPGPKey(backupSample(fingerprintB));
    service.synchronizeGeneratedOpenPGPKey(backupSample(fingerprintA));
    EXPECT_EQ(service.generatedOpenPGPKeyBackups(),
              (std::vector{backupSample(fingerprintA), backupSample(fingerprintB)}));

    // Any spelling of the fingerprint names the same tombstone.
    std::string spaced;
    for (std::size_t i = 0; i < fingerprintB.size(); i += 4) {
        spaced += " " + foundation::asciiLowercased(fingerprintB.substr(i, 4));
    }
    service.removeGeneratedOpenPGPKeyBackup(spaced);
    EXPECT_EQ(keysOf(synchronized->allItems()),
              (std::set<std::string>{"openpgp.generated.v1." + fingerprintA, "openpgp.deleted.v1." + fingerprintB}));
    EXPECT_EQ(service.generatedOpenPGPKeyBackups(), std::vector{backupSample(fingerprintA)});
    // Another writer changing the backup right after our write fails the
    // read-back, and the whole change goes back: the tombstone stays.
    const auto beforeVerification = synchronized->allItems();
    faulty->overwrittenAfterWrite = {"openpgp.generated.v1." + fingerprintB};
    const auto verification =
        thrownBy<SyncError>([&] { service.synchronizeGeneratedOpenPGPKey(backupSample(fingerprintB)); });
    EXPECT_EQ(
        std::string(verification.what()),
        "The generated OpenPGP key could not be synchronized: The synchronized Keychain item could not be verified.");
    EXPECT_EQ(synchronized->allItems(), beforeVerification);
    faulty->overwrittenAfterWrite.clear();
    // A backup that comes back beside its tombstone stays hidden; writing it
    // through the service withdraws the tombstone.
    writeDirectly("openpgp.generated.v1." + fingerprintB, backupSample(fingerprintB).encoded());
    EXPECT_EQ(service.generatedOpenPGPKeyBackups().size(), 1u);
    service.synchronizeGeneratedOpenPGPKey(backupSample(fingerprintB));
    EXPECT_EQ(service.generatedOpenPGPKeyBackups().size(), 2u);
    EXPECT_TRUE(service.generatedOpenPGPKeyTombstones(false).empty());

    // Tombstones are read straight from the store even while off.
    service.removeGeneratedOpenPGPKeyBackup(fingerprintA);
    setSynchronization(false);
    EXPECT_TRUE(service.generatedOpenPGPKeyBackups().empty());
    EXPECT_TRUE(service.generatedOpenPGPKeyTombstones(false).empty());
    ASSERT_EQ(service.generatedOpenPGPKeyTombstones(true).size(), 1u);
    EXPECT_EQ(service.generatedOpenPGPKeyTombstones(true)[0].fingerprint, fingerprintA);
    setSynchronization(true);

    // One bad item fails the listing: a failed check, or malformed JSON as it is.
    auto lowerCase = nlohmann::json::parse(backupSample(fingerprintA).encoded());
    lowerCase["fingerprint"] = foundation::asciiLowercased(fingerprintA);
    writeDirectly("openpgp.generated.v1." + fingerprintC, lowerCase.dump());
    EXPECT_EQ(thrownBy<SyncError>([&] { service.generatedOpenPGPKeyBackups(); }).kind(),
              SyncError::Case::invalidSynchronizedOpenPGPKey);
    writeDirectly("openpgp.generated.v1." + fingerprintC, "{");
    EXPECT_THROW(service.generatedOpenPGPKeyBackups(), model::RecordDecodingError);
    writeDirectly("openpgp.deleted.v1." + fingerprintC, std::string(4097, ' '));
    EXPECT_THROW(service.generatedOpenPGPKeyTombstones(true), SyncError);

    auto invalid = backupSample(fingerprintC);
    invalid.metadata["fingerprint"] = fingerprintA;
    EXPECT_EQ(thrownBy<SyncError>([&] { service.synchronizeGeneratedOpenPGPKey(invalid); }).kind(),
              SyncError::Case::invalidSynchronizedOpenPGPKey);
    EXPECT_THROW(service.removeGeneratedOpenPGPKeyBackup("not a fingerprint"), SyncError);
}

TEST_F(KeychainSynchronizedRecordsTests, UITestRunsNeverTouchTheSynchronisedStore) {
    setSynchronization(true);
    writeDirectly(descriptorKey(accountA), descriptorSample(accountA).encoded());
    const LaunchArguments arguments({"varek", "--ui-testing"});
    EXPECT_FALSE(service.isICloudKeychainSyncEnabled());
    EXPECT_TRUE(service.synchronizedAccountDescriptors().empty());
    service.synchronizeAccountDescriptor(descriptorSample(accountB));
    service.recordAccountDeletion(accountA);
    service.disableICloudKeychainSynchronization();
    service.enableICloudKeychainSynchronization({}, {descriptorSample(accountB)});
    EXPECT_EQ(keysOf(synchronized->allItems()), std::set<std::string>{descriptorKey(accountA)});
    EXPECT_TRUE(preferences->isEnabled());
}

} // namespace
