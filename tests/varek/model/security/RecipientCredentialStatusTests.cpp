#include "varek/model/security/RecipientCredentialStatus.h"

#include <gtest/gtest.h>

using namespace varek::model;
using Issue = RecipientCredentialIssue;

TEST(RecipientCredentialStatus, RowTextsPreferTheReasonThenUntrustedThenTheStatus) {
    RecipientKeyInfo key("ann@varek.test", RecipientKeyStatus::unusable);
    key.unusableReason = "";
    EXPECT_EQ(key.statusText(), "PGP key is unusable for encryption");
    key.unusableReason = Issue::of(Issue::Kind::revoked).explanation();
    EXPECT_EQ(key.statusText(), "PGP key is unusable: revoked credential");
    key.status = RecipientKeyStatus::searching;
    EXPECT_EQ(key.statusText(), "Looking up PGP key\u2026");

    RecipientSMIMEInfo smime("ann@varek.test", RecipientSMIMEStatus::unusable);
    smime.trustLevel = CertificateTrustLevel::untrusted;
    EXPECT_EQ(smime.statusText(), "S/MIME certificate is untrusted");
    smime.status = RecipientSMIMEStatus::found;
    EXPECT_EQ(smime.statusText(), "S/MIME certificate is untrusted");
    smime.status = RecipientSMIMEStatus::unusable;
    smime.unusableReason = Issue::untrusted(std::string("self-signed")).explanation();
    EXPECT_EQ(smime.statusText(), "S/MIME certificate is unusable: untrusted credential (self-signed)");
    smime.trustLevel = CertificateTrustLevel::trusted;
    smime.unusableReason.reset();
    EXPECT_EQ(smime.statusText(), "S/MIME certificate is unusable");
}

TEST(RecipientCredentialStatus, IssuesCompareByCaseAndValuesButShowOnlyUntrustedDetails) {
    EXPECT_EQ(Issue::untrusted(std::string()).explanation(), "untrusted credential");
    EXPECT_EQ(Issue::untrusted(std::nullopt).explanation(), "untrusted credential");
    EXPECT_NE(Issue::untrusted(std::string()), Issue::untrusted(std::nullopt));
    const auto expiry = varek::store::now();
    EXPECT_NE(Issue::expired(std::nullopt), Issue::expired(expiry));
    EXPECT_EQ(Issue::expired(std::nullopt).explanation(), Issue::expired(expiry).explanation());
    EXPECT_EQ(Issue::identityChanged("A", "B"), Issue::identityChanged("A", "B"));
    EXPECT_NE(Issue::identityChanged("A", "B"), Issue::identityChanged("B", "A"));
    EXPECT_EQ(Issue::identityChanged("A", "B").explanation(),
              "identity changed; review the new fingerprint before encrypting");
    EXPECT_NE(Issue::of(Issue::Kind::disabled), Issue::of(Issue::Kind::invalid));
}

TEST(RecipientCredentialStatus, KeyRowsIgnoreIdentityAndProvenanceCertificateRowsDoNot) {
    RecipientKeyInfo a("ann@varek.test", RecipientKeyStatus::foundViaWKD);
    RecipientKeyInfo b("ann@varek.test", RecipientKeyStatus::foundViaWKD);
    a.source = "wkd";
    b.source = "keyserver";
    b.userId = "Ann";
    EXPECT_EQ(a, b);
    b.pendingFingerprint = "AB";
    EXPECT_NE(a, b);

    const auto id = varek::store::Uuid::random();
    EXPECT_EQ(RecipientSMIMEInfo("ann@varek.test", RecipientSMIMEStatus::found, id),
              RecipientSMIMEInfo("ann@varek.test", RecipientSMIMEStatus::found, id));
    EXPECT_NE(RecipientSMIMEInfo("ann@varek.test", RecipientSMIMEStatus::found),
              RecipientSMIMEInfo("ann@varek.test", RecipientSMIMEStatus::found));
}
