#include "varek/model/security/SecurityStatus.h"

#include <gtest/gtest.h>

using namespace varek::model;

TEST(SecurityStatusTests, WarningSentencesAndSeverities) {
    struct Case {
        SecurityWarning warning;
        const char* text;
        SecurityWarningSeverity severity;
    };
    const Case cases[] = {
        {SecurityWarning::revokedKey("ABC123"), "Key ABC123 has been revoked", SecurityWarningSeverity::critical},
        {SecurityWarning::unknownKey("0123456789ABCDEF"), "Key 89ABCDEF is not in your keyring",
         SecurityWarningSeverity::info},
        {SecurityWarning::partialEncryption({}), "Unencrypted parts: ", SecurityWarningSeverity::warning},
        {SecurityWarning::partialEncryption({"a.txt", "b.txt"}), "Unencrypted parts: a.txt, b.txt",
         SecurityWarningSeverity::warning},
        {SecurityWarning::multipleSignatures({CryptoProtocol::pgp, CryptoProtocol::smime, CryptoProtocol::pgp}),
         "Multiple signatures: OpenPGP, S/MIME, OpenPGP", SecurityWarningSeverity::info},
        {SecurityWarning::keyRotated("AAAA1111BBBB2222", "CCCC3333DDDD4444"),
         "Sender key rotated (BBBB2222 \u2192 DDDD4444). Verify fingerprint.", SecurityWarningSeverity::warning},
        {SecurityWarning::noPassphrase(), "Decryption requires passphrase", SecurityWarningSeverity::info},
        {SecurityWarning::verificationFailed("bad"), "Verification failed: bad", SecurityWarningSeverity::critical},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.warning.displayText(), c.text);
        EXPECT_EQ(c.warning.severity(), c.severity) << c.text;
    }
    EXPECT_NE(SecurityWarning::revokedKey("A"), SecurityWarning::untrustedKey("A"));
    EXPECT_NE(SecurityWarning::revokedKey("A"), SecurityWarning::revokedKey("B"));
}

TEST(SecurityStatusTests, RawValuesAreCaseNamesExactly) {
    EXPECT_EQ(rawValue(EncryptionFormat::pgpMIME), "pgpMIME");
    EXPECT_EQ(signatureVerificationResultFromRawValue("validUnknownKey"), SignatureVerificationResult::validUnknownKey);
    EXPECT_FALSE(encryptionFormatFromRawValue("PGPMIME"));
    EXPECT_FALSE(cryptoProtocolFromRawValue("PGP"));
    EXPECT_FALSE(keyTrustLevelFromRawValue("Full"));
    EXPECT_EQ(displayName(SignatureFormat::none), displayName(EncryptionFormat::none));
    EXPECT_EQ(displayText(SignatureVerificationResult::validIdentityMismatch), "Valid Signature, Sender Mismatch");
}
