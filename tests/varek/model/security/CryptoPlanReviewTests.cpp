#include "varek/model/security/CryptoPlanReview.h"

#include <gtest/gtest.h>

using namespace varek::model;
using namespace std::chrono_literals;
using Reason = PreparedCryptoPlanReviewReason;
using Role = PreparedCryptoCredentialRole;

namespace {

const Timestamp reviewNow = timestampFromReferenceSeconds(800000000);
const std::string fingerprint = "0123456789ABCDEF0123456789ABCDEF01234567";

PreparedCryptoPlan plan(EncryptionMethod method) {
    PreparedCryptoPlan p;
    p.method = method;
    p.senderEmail = "me@x.org";
    p.recipients = {{"a@x.org", fingerprint}};
    return p;
}

PreparedCryptoCredentialSnapshot usable() {
    PreparedCryptoCredentialSnapshot s;
    s.identifier = fingerprint;
    s.emailAddresses = {"a@x.org"};
    s.hasPrivateMaterial = true;
    return s;
}

std::optional<Reason> review(const PreparedCryptoPlan& p, Role role, const std::string& identifier,
                             const std::vector<PreparedCryptoCredentialSnapshot>& snapshots) {
    try {
        p.reviewCredential(role, "a@x.org", identifier, snapshots, reviewNow);
        return std::nullopt;
    } catch (const PreparedCryptoPlanReviewRequiredError& error) {
        EXPECT_EQ(error.identifier, identifier);
        return error.reason;
    }
}

} // namespace

TEST(CryptoPlanReviewTests, IdentifierForms) {
    const auto grouped = "0123 4567 89ab cdef 0123  4567 89AB CDEF 0123 4567";
    EXPECT_EQ(PreparedCryptoPlan::normalizedIdentifier(grouped, EncryptionMethod::pgp), fingerprint);
    EXPECT_EQ(PreparedCryptoPlan::normalizedIdentifier("01:AB:cd", EncryptionMethod::smime), "01ABCD");
    EXPECT_EQ(PreparedCryptoPlan::normalizedIdentifier(" Key:Zed 1 ", EncryptionMethod::pgp), "key:zed 1");
    EXPECT_EQ(PreparedCryptoPlan::normalizedIdentifier(" 01 ab ", EncryptionMethod::none), "01 ab");
    EXPECT_EQ(review(plan(EncryptionMethod::pgp), Role::recipient, grouped, {usable()}), std::nullopt);
    EXPECT_EQ(review(plan(EncryptionMethod::none), Role::recipient, grouped, {usable()}),
              Reason::credentialUnavailable);
}

TEST(CryptoPlanReviewTests, MostSevereReasonWins) {
    const auto p = plan(EncryptionMethod::pgp);
    auto other = usable();
    other.emailAddresses = {"b@x.org"};
    auto expired = usable();
    expired.validUntil = reviewNow - 1s;
    auto untrusted = usable();
    untrusted.encryptionIssue = Reason::untrusted;
    auto revokedAndExpired = expired;
    revokedAndExpired.isRevoked = true;
    auto edge = usable();
    edge.validUntil = reviewNow;
    edge.validFrom = reviewNow;
    auto noPrivate = usable();
    noPrivate.hasPrivateMaterial = false;
    auto signingOnly = usable();
    signingOnly.encryptionIssue = Reason::purposeUnavailable;

    struct Case {
        const char* name;
        Role role;
        std::vector<PreparedCryptoCredentialSnapshot> snapshots;
        std::optional<Reason> reason;
    };
    const Case cases[] = {
        {"no snapshots", Role::recipient, {}, Reason::credentialUnavailable},
        {"other addresses only", Role::recipient, {other}, Reason::identityMismatch},
        {"expired beats untrusted", Role::recipient, {untrusted, expired}, Reason::expired},
        {"one usable is enough", Role::recipient, {expired, usable()}, std::nullopt},
        {"revoked first", Role::recipient, {revokedAndExpired}, Reason::revoked},
        {"boundaries are exclusive", Role::recipient, {edge}, std::nullopt},
        {"encrypt to self needs the private key", Role::encryptToSelf, {noPrivate}, Reason::privateMaterialUnavailable},
        {"a recipient does not", Role::recipient, {noPrivate}, std::nullopt},
        {"signing ignores the encryption issue", Role::signer, {signingOnly}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(review(p, c.role, fingerprint, c.snapshots), c.reason) << c.name;
    }
}

TEST(CryptoPlanReviewTests, StoreUnavailableErrorNamesTheFirstDependency) {
    auto p = plan(EncryptionMethod::smime);
    p.senderSigningIdentifier = "SIGN";
    auto error = p.credentialStoreUnavailableError("Me <ME@x.org>", {"a@x.org"}, true, false);
    EXPECT_EQ(error.role, Role::signer);
    EXPECT_EQ(error.email, "me@x.org");
    EXPECT_EQ(error.identifier, "SIGN");

    p.recipients.clear();
    error = p.credentialStoreUnavailableError("me@x.org", {}, false, true);
    EXPECT_EQ(error.role, Role::encryptToSelf);
    EXPECT_EQ(error.identifier, "");
    EXPECT_EQ(error.reason, Reason::credentialStoreUnavailable);
    EXPECT_EQ(p.credentialStoreUnavailableError("me@x.org", {}, false, false).role, Role::recipient);
    EXPECT_EQ(
        error.errorDescription(),
        "The accepted encryption identity for me@x.org is no longer usable. Review the recipient before sending.");
}

TEST(CryptoPlanReviewTests, SnapshotOfAnSMIMECertificate) {
    SMIMECertInfo certificate;
    certificate.certificateIdentifier = "KEYCHAIN-ID";
    certificate.emailAddresses = {"Bob@X.org", "a@x.org", "a@x.org"};
    certificate.validFrom = reviewNow - 10s;
    certificate.validUntil = reviewNow + 10s;
    certificate.hasPrivateKey = true;
    certificate.trustLevel = CertificateTrustLevel::trusted;
    certificate.meetsSigningPolicy = true;

    auto snapshot = PreparedCryptoCredentialSnapshot::fromSMIMECertificate(certificate, std::nullopt);
    EXPECT_EQ(snapshot.identifier, "KEYCHAIN-ID");
    EXPECT_EQ(snapshot.emailAddresses, (std::vector<std::string>{"a@x.org", "bob@x.org"}));
    EXPECT_EQ(snapshot.validFrom, certificate.validFrom);
    EXPECT_EQ(snapshot.validUntil, certificate.validUntil);
    EXPECT_TRUE(snapshot.hasPrivateMaterial);
    EXPECT_FALSE(snapshot.isExpired || snapshot.isDisabledOrInvalid || snapshot.isRevoked);
    EXPECT_EQ(snapshot.encryptionIssue, std::nullopt);
    EXPECT_EQ(snapshot.signingIssue, std::nullopt);
    certificate.sha256Fingerprint = fingerprint;
    EXPECT_EQ(PreparedCryptoCredentialSnapshot::fromSMIMECertificate(certificate, std::nullopt).identifier,
              fingerprint);

    using Problem = RecipientCertificateProblem;
    const std::pair<std::optional<Problem>, std::optional<Reason>> statuses[] = {
        {Problem::unavailable, Reason::credentialUnavailable},
        {Problem::identityChanged, Reason::identityMismatch},
        {Problem::invalidMetadata, Reason::purposeUnavailable},
        {Problem::expired, Reason::expired},
        {Problem::notYetValid, Reason::notYetValid},
        {Problem::revoked, Reason::revoked},
        {Problem::revocationUnconfirmed, Reason::revocationStatusUnavailable},
        {Problem::unsupportedKey, Reason::purposeUnavailable},
        {Problem::untrusted, Reason::untrusted},
        {Problem::trustEvaluationFailed, Reason::purposeUnavailable},
    };
    for (const auto& [status, issue] : statuses) {
        snapshot = PreparedCryptoCredentialSnapshot::fromSMIMECertificate(certificate, status);
        EXPECT_EQ(snapshot.encryptionIssue, issue) << static_cast<int>(*status);
        EXPECT_EQ(snapshot.isRevoked, status == Problem::revoked);
        // The reported status never reaches the signing rule.
        EXPECT_EQ(snapshot.signingIssue, std::nullopt);
    }

    certificate.meetsSigningPolicy = false;
    snapshot = PreparedCryptoCredentialSnapshot::fromSMIMECertificate(certificate, std::nullopt);
    EXPECT_EQ(snapshot.encryptionIssue, std::nullopt);
    EXPECT_EQ(snapshot.signingIssue, Reason::purposeUnavailable);
    certificate.trustLevel = CertificateTrustLevel::unknown;
    snapshot = PreparedCryptoCredentialSnapshot::fromSMIMECertificate(certificate, std::nullopt);
    EXPECT_EQ(snapshot.encryptionIssue, Reason::untrusted);
    EXPECT_EQ(snapshot.signingIssue, Reason::untrusted);

    // Through the review: the dates the snapshot carries decide, the S/MIME
    // snapshot is never marked expired by itself.
    certificate.trustLevel = CertificateTrustLevel::trusted;
    auto p = plan(EncryptionMethod::smime);
    snapshot = PreparedCryptoCredentialSnapshot::fromSMIMECertificate(certificate, std::nullopt);
    EXPECT_NO_THROW(p.reviewCredential(Role::recipient, "bob@x.org", fingerprint, {snapshot}, reviewNow + 10s));
    EXPECT_THROW(p.reviewCredential(Role::recipient, "bob@x.org", fingerprint, {snapshot}, reviewNow + 11s),
                 PreparedCryptoPlanReviewRequiredError);
}
