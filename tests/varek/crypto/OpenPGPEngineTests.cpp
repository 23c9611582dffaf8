#include "varek/crypto/OpenPGPEngine.h"

#include "varek/crypto/OpenPGPEngineError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace varek::crypto;
using nlohmann::json;

namespace {

const json allCapabilities = {
    {"schemaVersion", 1},
    {"canGenerateRevocationCertificate", true},
    {"canApplyRevocationCertificate", false},
    {"canRevokeKey", true},
    {"canChangeExpiration", true},
    {"canRotateSigningSubkey", false},
    {"canRotateEncryptionSubkey", true},
    {"canManageUserIDs", true},
    {"canChangePassphrase", false},
    {"requiresExplicitDestructiveConfirmation", true},
};

// An engine that provides none of the four optional operations, as the
// GnuPG connector engine does.
class MinimalEngine : public OpenPGPEngine {
public:
    OpenPGPKeySource source() const override { return OpenPGPKeySource::systemGPG; }
    OpenPGPEngineCapabilities capabilities() const override { return {}; }
    asio::awaitable<OpenPGPEngineStatus> status() override { co_return OpenPGPEngineStatus{}; }
    asio::awaitable<std::vector<GPGKeyInfo>> listKeys() override { co_return std::vector<GPGKeyInfo>{}; }
    asio::awaitable<std::optional<GPGKeyInfo>> findKey(std::string) override { co_return std::nullopt; }
    asio::awaitable<std::string> importKey(std::string, std::optional<std::string>, KeyValidity) override {
        co_return "";
    }
    asio::awaitable<std::string> generateKey(std::string, std::string, std::string, std::optional<double>) override {
        co_return "";
    }
    asio::awaitable<std::string> exportPublicKey(std::string) override { co_return ""; }
    asio::awaitable<void> deleteKey(std::string) override { co_return; }
    asio::awaitable<void> setOwnerTrust(KeyValidity, std::string) override { co_return; }
    asio::awaitable<GPGKeyInfo> applyRevocationCertificate(std::string, std::string) override {
        co_return GPGKeyInfo{};
    }
    asio::awaitable<GPGKeyInfo> changeExpiration(std::string, std::optional<OpenPGPDate>) override {
        co_return GPGKeyInfo{};
    }
    asio::awaitable<GPGKeyInfo> addUserID(std::string, std::string, std::string) override { co_return GPGKeyInfo{}; }
    asio::awaitable<GPGKeyInfo> revokeUserID(std::string, std::string, std::string) override { co_return GPGKeyInfo{}; }
    asio::awaitable<GPGKeyInfo> changePassphrase(std::string, std::string) override { co_return GPGKeyInfo{}; }
    asio::awaitable<std::string> encrypt(std::string, std::vector<std::string>, std::optional<std::string>, bool,
                                         bool) override {
        co_return "";
    }
    asio::awaitable<OpenPGPDecryptionOutcome> decrypt(std::string) override { co_return OpenPGPDecryptionOutcome{}; }
    asio::awaitable<std::string> sign(std::string, std::string, OpenPGPSignatureKind, bool, bool) override {
        co_return "";
    }
    asio::awaitable<OpenPGPVerificationOutcome> verify(std::string, std::optional<std::string>, OpenPGPSignatureKind,
                                                       bool) override {
        co_return OpenPGPVerificationOutcome{};
    }
};

template <typename T>
std::string failureOf(asio::awaitable<T> operation) {
    asio::io_context io;
    std::string message = "<no failure>";
    asio::co_spawn(io, std::move(operation), [&](std::exception_ptr error, auto&&...) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const OpenPGPEngineError& failure) {
            if (failure.errorCase() == OpenPGPEngineError::Case::operationFailed) message = failure.description();
        }
    });
    io.run();
    return message;
}

} // namespace

TEST(OpenPGPEngineTests, CapabilitiesNeedAllTenKeys) {
    const auto decoded = allCapabilities.get<OpenPGPEngineCapabilities>();
    EXPECT_EQ(json(decoded), allCapabilities);
    for (const auto& [key, value] : allCapabilities.items()) {
        auto missing = allCapabilities;
        missing.erase(key);
        EXPECT_THROW(missing.get<OpenPGPEngineCapabilities>(), json::exception) << key;
    }
}

TEST(OpenPGPEngineTests, CodedEnumerationsRefuseUnknownValues) {
    EXPECT_EQ(openPGPEngineSignatureStateFromText("validExpiredKey"), OpenPGPEngineSignatureState::validExpiredKey);
    EXPECT_EQ(openPGPEngineSignatureStateFromText("expired"), std::nullopt);
    EXPECT_EQ(openPGPRevocationReasonFromCode(3), OpenPGPRevocationReason::retired);
    EXPECT_EQ(openPGPRevocationReasonFromCode(4), std::nullopt);
    EXPECT_EQ(openPGPRevocationReasonFromCode(-1), std::nullopt);
    EXPECT_EQ(openPGPSignatureKindText(OpenPGPSignatureKind::inline_), "inline");
    EXPECT_EQ(openPGPSignatureKindFromText("Detached"), std::nullopt);
    EXPECT_EQ(openPGPKeySourceFromText("systemGPG"), OpenPGPKeySource::systemGPG);
    EXPECT_EQ(openPGPSubkeyKindText(OpenPGPSubkeyKind::encryption), "encryption");
    EXPECT_EQ(keyValidityFromRaw(5), KeyValidity::ultimate);
    EXPECT_EQ(keyValidityFromRaw(6), std::nullopt);
}

TEST(OpenPGPEngineTests, ErrorsDescribeThemselves) {
    EXPECT_EQ(OpenPGPEngineError::keyNotFound("ABCD").description(), "OpenPGP key ABCD was not found.");
    EXPECT_EQ(OpenPGPEngineError::privateKeyUnavailable("ABCD").description(),
              "Private OpenPGP key ABCD is unavailable or locked.");
    EXPECT_EQ(OpenPGPEngineError::operationFailed("No.").description(), "No.");
    EXPECT_EQ(OpenPGPEngineError::malformedResponse().description(),
              "The OpenPGP engine returned an invalid response.");
    EXPECT_STREQ(OpenPGPEngineError::mixedKeySources().what(),
                 "All keys used for an OpenPGP operation must come from the same key source.");
}

TEST(OpenPGPEngineTests, OperationsAnEngineLeavesOutRefuseAtOnce) {
    MinimalEngine engine;
    const std::string elsewhere = "Manage this key with the application that owns its private material.";
    EXPECT_EQ(failureOf(engine.revokeKey("AB", OpenPGPRevocationReason::retired, "")), elsewhere);
    EXPECT_EQ(failureOf(engine.generateRevocationCertificate("AB", OpenPGPRevocationReason::noReason, "")), elsewhere);
    EXPECT_EQ(failureOf(engine.rotateSubkey("AB", OpenPGPSubkeyKind::signing, std::nullopt)), elsewhere);
    EXPECT_EQ(failureOf(engine.exportPrivateKeyBackup("AB")),
              "Private-key backup is available only for identities stored in Varek\xE2\x80\x99s encrypted key vault.");
}
