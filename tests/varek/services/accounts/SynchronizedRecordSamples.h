#pragma once
// Records for the synchronisation tests: fixed, so that two calls give equal
// values.

#include "varek/crypto/SynchronizedOpenPGPKeyBackup.h"
#include "varek/services/accounts/OAuth2Credentials.h"
#include "varek/services/accounts/SynchronizableSecretStore.h"
#include "varek/services/accounts/SynchronizedAccountDescriptor.h"

#include <string>

namespace varek::services::testing {

inline const model::Uuid accountA = *model::Uuid::parse("7A000000-0000-4000-8000-00000000000A");
inline const model::Uuid accountB = *model::Uuid::parse("7A000000-0000-4000-8000-00000000000B");
inline const std::string fingerprintA = "AAAA111122223333444455556666777788889999";
inline const std::string fingerprintB = "BBBB111122223333444455556666777788889999";
inline const std::string fingerprintC = "CCCC111122223333444455556666777788889999";

inline model::EmailAccountSnapshot snapshotSample(const model::Uuid& id, std::string displayName = "Ada",
                                                  std::string address = "ada@example.org") {
    model::EmailAccountSnapshot s;
    s.id = id;
    s.displayName = std::move(displayName);
    s.emailAddress = std::move(address);
    s.username = "ada";
    s.imapHost = "imap.example.org";
    s.imapPort = 993;
    s.imapUseImplicitTLS = true;
    s.smtpHost = "smtp.example.org";
    s.smtpPort = 465;
    s.smtpUseImplicitTLS = true;
    return s;
}

inline SynchronizedAccountDescriptor
descriptorSample(const model::Uuid& id, std::string displayName = "Ada",
                 SynchronizedAccountAuthenticationKind kind = SynchronizedAccountAuthenticationKind::password) {
    return SynchronizedAccountDescriptor(snapshotSample(id, std::move(displayName)), kind,
                                         model::timestampFromReferenceSeconds(790000000.5));
}

inline crypto::SynchronizedOpenPGPKeyBackup backupSample(const std::string& fingerprint) {
    crypto::SynchronizedOpenPGPKeyBackup backup;
    backup.recordID = *model::Uuid::parse("7B000000-0000-4000-8000-" + fingerprint.substr(0, 12));
    backup.fingerprint = fingerprint;
    backup.metadata = {{"fingerprint", fingerprint}, {"isSecret", true}};
    backup.publicKey = {0x98, 0x33, 0x04};
    backup.protectedPrivateKey = {0x95, 0x01, 0x02};
    backup.passphrase = {'s', 'e', 'c', 'r', 'e', 't'};
    backup.updatedAt = model::timestampFromReferenceSeconds(790000001);
    return backup;
}

// The stored OAuth2 state of an account whose access token expires at
// `expiry`.
inline SecretBytes oauth2Json(model::Timestamp expiry, bool withRefreshToken, std::string email = "ada@example.org") {
    OAuth2Credentials credentials;
    credentials.provider = "Google";
    credentials.accessToken = "access";
    if (withRefreshToken) {
        credentials.refreshToken = "refresh";
    }
    credentials.expirationDate = model::secondsSinceReferenceDate(expiry);
    credentials.email = std::move(email);
    const auto json = credentials.encode();
    return SecretBytes(json.begin(), json.end());
}

} // namespace varek::services::testing
