#include "varek/model/security/CryptoPlanReview.h"

#include <gtest/gtest.h>

using namespace varek::model;
using namespace std::chrono_literals;
using Reason = PreparedCryptoPlanReviewReason;
using Role = PreparedCryptoCredentialRole;

namespace {

const Timestamp now = timestampFromReferenceSeconds(800000000);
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
        reviewCredential(p, role, "a@x.org", identifier, snapshots, now);
        return std::nullopt;
    } catch (const PreparedCryptoPlanReviewRequiredError& error) {
        EXPECT_EQ(error.identifier, identifier);
        return error.reason;
    }
}

} // namespace

TEST(CryptoPlanReviewTests, IdentifierForms) {
    const auto grouped = "0123 4567 89ab cdef 0123  4567 89AB CDEF 0123 4567";
    EXPECT_EQ(normalizedCredentialIdentifier(grouped, EncryptionMethod::pgp), fingerprint);
    EXPECT_EQ(normalizedCredentialIdentifier("01:AB:cd", EncryptionMethod::smime), "01ABCD");
    EXPECT_EQ(normalizedCredentialIdentifier(" Key:Zed 1 ", EncryptionMethod::pgp), "key:zed 1");
    EXPECT_EQ(normalizedCredentialIdentifier(" 01 ab ", EncryptionMethod::none), "01 ab");
    EXPECT_EQ(review(plan(EncryptionMethod::pgp), Role::recipient, grouped, {usable()}), std::nullopt);
    EXPECT_EQ(review(plan(EncryptionMethod::none), Role::recipient, grouped, {usable()}), Reason::credentialUnavailable);
}

TEST(CryptoPlanReviewTests, MostSevereReasonWins) {
    const auto p = plan(EncryptionMethod::pgp);
    auto other = usable();
    other.emailAddresses = {"b@x.org"};
    auto expired = usable();
    expired.validUntil = now - 1s;
    auto untrusted = usable();
    untrusted.encryptionIssue = Reason::untrusted;
    auto revokedAndExpired = expired;
    revokedAndExpired.isRevoked = true;
    auto edge = usable();
    edge.validUntil = now;
    edge.validFrom = now;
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
    auto error = credentialStoreUnavailableError(p, "Me <ME@x.org>", {"a@x.org"}, true, false);
    EXPECT_EQ(error.role, Role::signer);
    EXPECT_EQ(error.email, "me@x.org");
    EXPECT_EQ(error.identifier, "SIGN");

    p.recipients.clear();
    error = credentialStoreUnavailableError(p, "me@x.org", {}, false, true);
    EXPECT_EQ(error.role, Role::encryptToSelf);
    EXPECT_EQ(error.identifier, "");
    EXPECT_EQ(error.reason, Reason::credentialStoreUnavailable);
    EXPECT_EQ(credentialStoreUnavailableError(p, "me@x.org", {}, false, false).role, Role::recipient);
    EXPECT_EQ(error.errorDescription(),
              "The accepted encryption identity for me@x.org is no longer usable. Review the recipient before sending.");
}
