#include "OpenPGPKeyVaultFixture.h"

#include "varek/crypto/EmbeddedOpenPGPEngine.h"
#include "varek/crypto/OpenPGPKeyVaultSynchronizationOperations.h"
#include "varek/foundation/Base64.h"

using namespace varek;
using namespace varek::crypto;
using namespace varek::crypto::test;
using Request = EmbeddedOpenPGPBridge::Request;
using Response = EmbeddedOpenPGPBridge::Response;

namespace {

template <typename T>
OpenPGPEngineError engineFailure(asio::awaitable<T> operation) {
    try {
        run(std::move(operation));
    } catch (const OpenPGPEngineError& error) {
        return error;
    }
    ADD_FAILURE() << "no engine error";
    return OpenPGPEngineError::malformedResponse();
}

constexpr const char* enginePassphrase = "correct horse battery";

class EmbeddedOpenPGPEngineTests : public OpenPGPKeyVaultFixture {
protected:
    void SetUp() override {
        OpenPGPKeyVaultFixture::SetUp();
        vault = makeVault();
        engine = std::make_unique<EmbeddedOpenPGPEngine>(*vault, [this](const Request& request) {
            requests.push_back(request.operation);
            if (script) {
                if (auto answer = script(request)) return *answer;
            }
            return EmbeddedOpenPGPBridge::execute(request);
        });
    }

    std::string generate(const char* name = "Ada", std::optional<double> lifetime = std::nullopt) {
        return run(engine->generateKey(name, std::string(name) + "@example.org", enginePassphrase, lifetime));
    }

    std::unique_ptr<OpenPGPKeyVault> vault;
    std::unique_ptr<EmbeddedOpenPGPEngine> engine;
    std::vector<std::string> requests;
    // Answers instead of the real bridge when it returns a response.
    std::function<std::optional<Response>(const Request&)> script;
};

} // namespace

TEST(EmbeddedOpenPGPEngineKeyRows, RowsFollowMetadataOverrideAndValidity) {
    auto metadata = metadataFor("0123 4567 89ab cdef 0123 4567 89ab cdef 0123 4567", "89ABCDEF01234567");
    metadata.keyIdentifiers = std::vector<std::string>{"0123456789abcdef0123456789abcdef01234567", " : : ",
                                                       "1111 2222 3333 4444"};
    metadata.hasSecretKey = true;
    metadata.isExpired = true;

    const auto row = EmbeddedOpenPGPEngine::makeKeyInfo(metadata);
    EXPECT_EQ(row.id, "embeddedVault:0123456789ABCDEF0123456789ABCDEF01234567");
    EXPECT_EQ(row.fingerprint, metadata.fingerprint);
    EXPECT_EQ(row.keyIdentifiers, (std::vector<std::string>{"0123456789ABCDEF0123456789ABCDEF01234567",
                                                            "89ABCDEF01234567", "1111222233334444"}));
    EXPECT_EQ(row.validity, KeyValidity::ultimate);
    EXPECT_TRUE(row.canSign);
    EXPECT_TRUE(row.engineReportedExpired);
    EXPECT_FALSE(row.expirationDate) << "no date is made up for an expired key";
    EXPECT_EQ(row.createdDate.time_since_epoch().count(), 1700000000);

    const auto overridden = EmbeddedOpenPGPEngine::makeKeyInfo(metadata, false);
    EXPECT_FALSE(overridden.hasSecretKey);
    EXPECT_FALSE(overridden.canSign);
    EXPECT_EQ(overridden.validity, KeyValidity::unknown);

    metadata.keyIdentifiers.reset();
    EXPECT_EQ(EmbeddedOpenPGPEngine::makeKeyInfo(metadata).keyIdentifiers,
              (std::vector<std::string>{"0123456789ABCDEF0123456789ABCDEF01234567", "89ABCDEF01234567"}));

    OpenPGPKeyVault::Record record;
    record.metadata = metadata;
    for (const auto& [raw, sealed, validity, secret] :
         {std::tuple{std::int64_t{9}, false, KeyValidity::unknown, false},
          std::tuple{std::int64_t{3}, false, KeyValidity::marginal, false},
          std::tuple{std::int64_t{5}, true, KeyValidity::ultimate, true}}) {
        record.trustRawValue = raw;
        record.sealedPrivateKey = sealed ? std::optional(Bytes{1}) : std::nullopt;
        const auto fromRecord = EmbeddedOpenPGPEngine::keyInfo(record);
        EXPECT_EQ(fromRecord.validity, validity) << raw;
        EXPECT_EQ(fromRecord.hasSecretKey, secret) << raw;
    }
}

TEST_F(EmbeddedOpenPGPEngineTests, StatusAndFixedAnswers) {
    const auto status = run(engine->status());
    EXPECT_TRUE(status.isAvailable);
    EXPECT_EQ(status.name, "Varek OpenPGP");
    EXPECT_EQ(status.detail, "Bundle-contained RFC 4880 engine");
    EXPECT_TRUE(status.version);
    EXPECT_EQ(engine->source(), OpenPGPKeySource::embeddedVault);
    EXPECT_EQ(engine->capabilities(), (OpenPGPEngineCapabilities{1, true, true, true, true, true, true, true, true, true}));

    script = [](const Request&) -> std::optional<Response> { throw OpenPGPEngineError::operationFailed("down"); };
    const auto down = run(engine->status());
    EXPECT_FALSE(down.isAvailable);
    EXPECT_FALSE(down.version);
}

TEST_F(EmbeddedOpenPGPEngineTests, GeneratedKeyIsListedExportedAndRevocable) {
    EXPECT_EQ(engineFailure(engine->generateKey("Ada", "ada@example.org", "elevenbytes", std::nullopt)).description(),
              "Use an OpenPGP passphrase of at least 12 characters.");
    EXPECT_TRUE(requests.empty());

    const auto fingerprint = generate();
    const auto rows = run(engine->listKeys());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fingerprint, fingerprint);
    EXPECT_TRUE(rows[0].hasSecretKey);
    EXPECT_EQ(rows[0].validity, KeyValidity::ultimate);
    EXPECT_EQ(rows[0].userIds, std::vector<std::string>{"Ada <Ada@example.org>"});
    EXPECT_EQ(vault->allRecords().at(0).importedFrom, "Generated by Varek");
    EXPECT_EQ(run(engine->findKey(rows[0].keyId))->fingerprint, fingerprint);
    EXPECT_FALSE(run(engine->findKey("DEADBEEFDEADBEEF")));

    EXPECT_TRUE(run(engine->exportPublicKey(fingerprint)).starts_with("-----BEGIN PGP PUBLIC KEY BLOCK-----"));
    const auto backup = run(engine->exportPrivateKeyBackup(fingerprint));
    EXPECT_TRUE(backup.starts_with("-----BEGIN PGP PRIVATE KEY BLOCK-----"));
    EXPECT_EQ(backup.find(enginePassphrase), std::string::npos);

    const auto certificate =
        run(engine->generateRevocationCertificate(fingerprint, OpenPGPRevocationReason::retired, "moved on"));
    EXPECT_FALSE(certificate.empty());
    EXPECT_EQ(engineFailure(engine->exportPublicKey("ab cd")).description(), "OpenPGP key ab cd was not found.");

    run(engine->setOwnerTrust(KeyValidity::never, fingerprint));
    EXPECT_EQ(run(engine->findKey(fingerprint))->validity, KeyValidity::ultimate);
    run(engine->deleteKey(fingerprint));
    EXPECT_TRUE(run(engine->listKeys()).empty());
    EXPECT_EQ(engineFailure(engine->deleteKey(fingerprint)).errorCase(), OpenPGPEngineError::Case::keyNotFound);
}

TEST_F(EmbeddedOpenPGPEngineTests, LifetimesAreClampedIntoTheBridgeRange) {
    std::vector<std::optional<std::int32_t>> sent;
    script = [&](const Request& request) -> std::optional<Response> {
        if (request.operation == "generate") sent.push_back(request.lifetimeSeconds);
        return std::nullopt;
    };
    run(engine->generateKey("Ada", "ada@example.org", enginePassphrase, 90.7));
    run(engine->generateKey("Bea", "bea@example.org", enginePassphrase, 3e9));
    run(engine->generateKey("Cid", "cid@example.org", enginePassphrase, std::nullopt));
    EXPECT_EQ(sent, (std::vector<std::optional<std::int32_t>>{90, 2147483647, std::nullopt}));
}

TEST_F(EmbeddedOpenPGPEngineTests, ImportsPrivateAndPublicKeys) {
    const auto fingerprint = generate();
    const auto privateKey = run(engine->exportPrivateKeyBackup(fingerprint));
    const auto publicKey = run(engine->exportPublicKey(fingerprint));

    // Another vault imports the locked key only with its passphrase.
    testkit::TempDir otherFolder;
    OpenPGPKeyVault other(otherFolder / "KeyVault.json", secrets, nullptr);
    std::vector<std::string> sent;
    EmbeddedOpenPGPEngine importer(other, [&](const Request& request) {
        sent.push_back(request.operation);
        return EmbeddedOpenPGPBridge::execute(request);
    });
    EXPECT_EQ(engineFailure(importer.importKey(privateKey, std::string(), KeyValidity::full)).description(),
              "This private key is locked. Enter its passphrase before importing it.");
    EXPECT_EQ(sent, std::vector<std::string>{"inspect"});
    EXPECT_EQ(engineFailure(importer.importKey(privateKey, std::string("wrong passphrase"), KeyValidity::full))
                  .errorCase(),
              OpenPGPEngineError::Case::operationFailed);
    EXPECT_TRUE(other.allRecords().empty());
    EXPECT_EQ(run(importer.importKey(privateKey, std::string(enginePassphrase), KeyValidity::full)), fingerprint);
    const auto imported = other.allRecords().at(0);
    EXPECT_EQ(imported.importedFrom, "Manual import");
    EXPECT_EQ(imported.trust(), KeyValidity::ultimate);
    EXPECT_EQ(other.privateKeyAndPassphrase(imported)->passphrase, bytes(enginePassphrase));

    // The public key alone: twice is one record; a changed key block under
    // the same fingerprint is refused and the stored one stays.
    testkit::TempDir thirdFolder;
    OpenPGPKeyVault third(thirdFolder / "KeyVault.json", secrets, nullptr);
    EmbeddedOpenPGPEngine publicImporter(third);
    EXPECT_EQ(run(publicImporter.importPublicKey(publicKey, "Autocrypt")), fingerprint);
    EXPECT_EQ(run(publicImporter.importPublicKey(publicKey, "Autocrypt")), fingerprint);
    ASSERT_EQ(third.allRecords().size(), 1u);
    EXPECT_EQ(third.allRecords()[0].trust(), KeyValidity::unknown);
    EXPECT_FALSE(third.allRecords()[0].sealedPrivateKey);

    run(engine->addUserID(fingerprint, "Ada Work", "ada@work.example"));
    const auto changedPublic = run(engine->exportPublicKey(fingerprint));
    EXPECT_EQ(engineFailure(publicImporter.importPublicKey(changedPublic, "Autocrypt")).description(),
              "A different version of this OpenPGP key is already stored. Review and import the update manually.");
    EXPECT_EQ(run(publicImporter.exportPublicKey(fingerprint)), publicKey);
}

TEST_F(EmbeddedOpenPGPEngineTests, KeyChangesWriteBackTheRefreshedKey) {
    const auto fingerprint = generate("Ada", 86400.0 * 30);
    const auto lower = [&] {
        std::string text;
        for (char c : fingerprint) text.push_back(static_cast<char>(std::tolower(c)));
        return text;
    }();
    const auto added = run(engine->addUserID(lower, "Ada Work", "ada@work.example"));
    EXPECT_EQ(added.userIds.size(), 2u);
    EXPECT_TRUE(added.hasSecretKey);
    EXPECT_EQ(added.validity, KeyValidity::ultimate);

    const auto rotated = run(engine->rotateSubkey(fingerprint, OpenPGPSubkeyKind::encryption, 86400.0));
    EXPECT_TRUE(rotated.canEncrypt);
    const auto future = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) +
                        std::chrono::hours(24 * 400);
    EXPECT_EQ(run(engine->changeExpiration(fingerprint, future)).expirationDate, future);

    const auto renewed = std::string("a new passphrase of some length");
    run(engine->changePassphrase(fingerprint, renewed));
    const auto record = vault->allRecords().at(0);
    EXPECT_EQ(vault->privateKeyAndPassphrase(record)->passphrase, bytes(renewed));
    EXPECT_TRUE(record.isGeneratedByVarek());
    EXPECT_FALSE(run(engine->revokeKey(fingerprint, OpenPGPRevocationReason::noReason, "")).userIds.empty());
    EXPECT_TRUE(run(engine->findKey(fingerprint))->isRevoked);
}

TEST_F(EmbeddedOpenPGPEngineTests, KeyChangeArgumentsAreCheckedBeforeAnythingIsSent) {
    const auto fingerprint = generate();
    requests.clear();
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    struct Case {
        const char* name;
        std::function<asio::awaitable<GPGKeyInfo>()> call;
        std::string message;
    };
    const std::string range = "The OpenPGP lifetime is outside the supported range.";
    const std::string shortPassphrase = "Use an OpenPGP passphrase of at least 12 characters.";
    const Case cases[] = {
        {"11-byte passphrase", [&] { return engine->changePassphrase(fingerprint, std::string(11, 'p')); },
         shortPassphrase},
        {"16385-byte passphrase", [&] { return engine->changePassphrase(fingerprint, std::string(16385, 'p')); },
         shortPassphrase},
        {"empty certificate", [&] { return engine->applyRevocationCertificate("", fingerprint); },
         "The OpenPGP revocation certificate is empty or exceeds the size limit."},
        {"oversized certificate",
         [&] { return engine->applyRevocationCertificate(std::string(16777217, 'c'), fingerprint); },
         "The OpenPGP revocation certificate is empty or exceeds the size limit."},
        {"expiry now", [&] { return engine->changeExpiration(fingerprint, now); },
         "The new OpenPGP expiration must be in the future."},
        {"zero lifetime", [&] { return engine->rotateSubkey(fingerprint, OpenPGPSubkeyKind::signing, 0.0); }, range},
        {"negative lifetime", [&] { return engine->rotateSubkey(fingerprint, OpenPGPSubkeyKind::signing, -5.0); },
         range},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engineFailure(c.call()).description(), c.message);
    }
    // Only the key lookups' private reads may have happened; no change was sent.
    for (const auto& operation : requests) {
        EXPECT_NE(operation, "extendExpiration");
        EXPECT_NE(operation, "rotateSubkey");
    }

    // Half a second is no lifetime at all.
    std::optional<std::int32_t> sentLifetime;
    script = [&](const Request& request) -> std::optional<Response> {
        if (request.operation == "rotateSubkey") sentLifetime = request.lifetimeSeconds;
        return std::nullopt;
    };
    run(engine->rotateSubkey(fingerprint, OpenPGPSubkeyKind::signing, 0.5));
    EXPECT_EQ(sentLifetime, 0);
}

TEST_F(EmbeddedOpenPGPEngineTests, PublicOnlyKeysAndInterleavedChangesFailAsTheyShould) {
    const auto fingerprint = generate();
    const auto publicKey = run(engine->exportPublicKey(fingerprint));

    testkit::TempDir otherFolder;
    OpenPGPKeyVault other(otherFolder / "KeyVault.json", secrets, nullptr);
    EmbeddedOpenPGPEngine publicOnly(other);
    run(publicOnly.importPublicKey(publicKey, "Autocrypt"));
    const auto spaced = fingerprint.substr(0, 4) + " " + fingerprint.substr(4);
    const auto changeFailure = engineFailure(publicOnly.addUserID(spaced, "X", "x@example.org"));
    EXPECT_EQ(changeFailure.errorCase(), OpenPGPEngineError::Case::privateKeyUnavailable);
    EXPECT_EQ(changeFailure.payload(), spaced);
    EXPECT_EQ(engineFailure(publicOnly.exportPrivateKeyBackup(spaced)).payload(), spaced);
    EXPECT_EQ(engineFailure(publicOnly.generateRevocationCertificate(spaced, OpenPGPRevocationReason::noReason, ""))
                  .payload(),
              other.allRecords().at(0).metadata.fingerprint);

    // Another change lands while the bridge works on this one: the later
    // write is refused and the first change stays stored.
    // Another change lands while the bridge works on this one (through the
    // vault, since the engine's worker is busy): the later write is refused
    // and the first change stays stored.
    script = [&](const Request& request) -> std::optional<Response> {
        if (request.operation == "addUserID") {
            script = nullptr;
            const auto current = vault->allRecords().at(0);
            vault->storeRecord(current.metadata, current.publicKey, std::nullopt, std::nullopt, 0,
                               current.importedFrom, true, false, current);
        }
        return std::nullopt;
    };
    const auto interleaved = engineFailure(engine->addUserID(fingerprint, "Late", "late@example.org"));
    EXPECT_EQ(interleaved.errorCase(), OpenPGPEngineError::Case::keyNotFound);
    EXPECT_EQ(run(engine->findKey(fingerprint))->userIds.size(), 1u);
}

TEST_F(EmbeddedOpenPGPEngineTests, MessageOperationsRefuseWithoutKeys) {
    EXPECT_EQ(engineFailure(engine->encrypt("hi", {"DEADBEEF"}, std::nullopt, true, false)).description(),
              "OpenPGP key DEADBEEF was not found.");
    const auto empty = run(engine->verify("data", std::nullopt, OpenPGPSignatureKind::cleartext, true));
    EXPECT_TRUE(empty.wasSigned);
    EXPECT_FALSE(empty.signatureValid);
    EXPECT_EQ(empty.signatureState, OpenPGPEngineSignatureState::invalid);
    EXPECT_TRUE(requests.empty());

    vault->storeRecord(metadataFor("0123456789ABCDEF0123456789ABCDEF01234567", "89ABCDEF01234567"), bytes("pub"),
                       std::nullopt, std::nullopt, 0, "Manual import", false, false, std::nullopt);
    const auto failure = engineFailure(engine->decrypt("message"));
    EXPECT_EQ(failure.errorCase(), OpenPGPEngineError::Case::privateKeyUnavailable);
    EXPECT_EQ(failure.description(), "Private OpenPGP key embedded vault is unavailable or locked.");
}

TEST_F(EmbeddedOpenPGPEngineTests, ThreeHundredKeysAreOfferedInBatches) {
    // 300 stored public keys and one private key; the bridge is scripted so
    // that the batch walk itself is what is observed.
    for (int i = 0; i < 300; ++i) {
        char fingerprint[41];
        std::snprintf(fingerprint, sizeof fingerprint, "%040X", i + 1);
        vault->storeRecord(metadataFor(fingerprint, std::string(fingerprint + 24)), bytes("pub"), std::nullopt,
                           std::nullopt, 0, "Manual import", false, false, std::nullopt);
    }
    auto secretKey = metadataFor("FFFF456789ABCDEF0123456789ABCDEF01234567", "89ABCDEF01234567");
    vault->storeRecord(secretKey, bytes("pub"), bytes("private"), std::nullopt, 0, "Manual import", false, false,
                       std::nullopt);

    std::vector<std::size_t> batchSizes;
    struct Answer {
        bool wasSigned;
        bool validInBatch2;
    } answer{false, false};
    script = [&](const Request& request) -> std::optional<Response> {
        batchSizes.push_back(request.keys->size());
        Response response;
        response.ok = true;
        response.data = foundation::base64Encoded("plain");
        response.wasSigned = answer.wasSigned;
        response.signatureValid = answer.validInBatch2 && batchSizes.size() == 2;
        response.signatureState = response.signatureValid.value() ? "valid" : "expired";
        return response;
    };

    auto outcome = run(engine->decrypt("message"));
    EXPECT_EQ(batchSizes, std::vector<std::size_t>{256}) << "an unsigned message needs one request";
    EXPECT_EQ(outcome.data, "plain");
    EXPECT_EQ(outcome.signatureState, OpenPGPEngineSignatureState::error);

    for (const bool validInBatch2 : {true, false}) {
        SCOPED_TRACE(validInBatch2);
        batchSizes.clear();
        answer = {true, validInBatch2};
        outcome = run(engine->decrypt("message"));
        EXPECT_EQ(batchSizes, (std::vector<std::size_t>{256, 45}));
        EXPECT_EQ(outcome.signatureValid, validInBatch2);

        batchSizes.clear();
        const auto verified = run(engine->verify("data", std::string("sig"), OpenPGPSignatureKind::detached, false));
        EXPECT_EQ(batchSizes, (std::vector<std::size_t>{256, 45}));
        EXPECT_EQ(verified.signatureValid, validInBatch2);
    }
}

TEST_F(EmbeddedOpenPGPEngineTests, GeneratedKeyTravelsToAnotherMachineAndItsDeletionFollows) {
    const auto fingerprint = generate();
    ASSERT_EQ(sync->backups.size(), 1u);

    // Another machine: its own vault file and keychain items, the same
    // synchronised collection.
    testkit::TempDir otherFolder;
    auto otherKeychain = std::make_shared<platform::SecretServiceKeychain>(serviceName() + ".other");
    auto otherSecrets = std::make_shared<KeychainOpenPGPVaultSecretStore>(otherKeychain);
    OpenPGPKeyVault otherVault(otherFolder / "KeyVault.json", otherSecrets, sync);
    EmbeddedOpenPGPEngine other(otherVault);

    const auto rows = run(other.listKeys());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fingerprint, fingerprint);
    EXPECT_TRUE(rows[0].hasSecretKey);
    const auto restored = otherVault.allRecords().at(0);
    EXPECT_EQ(restored.importedFrom, "Restored from iCloud Keychain");
    EXPECT_EQ(restored.id, vault->allRecords().at(0).id);
    EXPECT_EQ(otherVault.privateKeyAndPassphrase(restored)->passphrase, bytes(enginePassphrase));
    EXPECT_FALSE(run(other.generateRevocationCertificate(fingerprint, OpenPGPRevocationReason::noReason, "")).empty());

    // What the vault hands to the synchronisation matches what it restored.
    OpenPGPKeyVaultSynchronizationOperations operations(otherVault);
    const auto backups = run(operations.synchronizedKeyBackups());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].protectedPrivateKey, sync->backups.at(normalizeFingerprint(fingerprint)).protectedPrivateKey);

    // A second run finds the key complete and writes nothing.
    const auto before = fileText(otherFolder / "KeyVault.json");
    run(other.listKeys());
    EXPECT_EQ(fileText(otherFolder / "KeyVault.json"), before);

    run(engine->deleteKey(fingerprint));
    EXPECT_TRUE(run(other.listKeys()).empty());
    EXPECT_FALSE(otherSecrets->loadPGPPassphrase(restored.id));

    // A broken backup stops the restore before anything is written.
    SynchronizedOpenPGPKeyBackup broken = backups[0];
    broken.passphrase = bytes("not the passphrase");
    sync->tombstones.clear();
    sync->backups = {{broken.fingerprint, broken}};
    EXPECT_ANY_THROW(run(other.listKeys()));
    EXPECT_TRUE(otherVault.allRecords().empty());
}
