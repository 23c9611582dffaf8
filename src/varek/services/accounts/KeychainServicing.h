#pragma once
// The credential store as its callers hold it. Every operation is
// synchronous and blocks on the Secret Service: call it off the main thread
// (BlockingPool). Loads pass keyring failures (locked, unavailable) on
// unchanged; saves wrap them in KeychainError::saveFailed, removals in
// deleteFailed.

#include "varek/services/accounts/EmailCredentials.h"
#include "varek/services/accounts/SynchronizedAccountDescriptorServicing.h"
#include "varek/store/Value.h"

#include <optional>
#include <string>

namespace varek::services {

class KeychainServicing : public SynchronizedAccountDescriptorServicing {
public:
    virtual ~KeychainServicing() = default;

    virtual void saveCredentials(const EmailCredentials& credentials, const store::Uuid& accountID) = 0;
    virtual void saveSMTPCredentials(const EmailCredentials& credentials, const store::Uuid& accountID) = 0;
    // credentialsNotFound when there is no item or it does not decode.
    virtual EmailCredentials loadCredentials(const store::Uuid& accountID) = 0;
    virtual EmailCredentials loadSMTPCredentials(const store::Uuid& accountID) = 0;
    virtual void deleteCredentials(const store::Uuid& accountID) = 0;
    virtual void deleteSMTPCredentials(const store::Uuid& accountID) = 0;

    // The JSON of OAuth2Credentials, kept exactly as given.
    virtual void saveOAuth2Credentials(const SecretBytes& data, const store::Uuid& accountID) = 0;
    // Writes only when the stored data still equals `expected` (both none, or
    // the same bytes); true when written.
    virtual bool replaceOAuth2CredentialData(const SecretBytes& data, const store::Uuid& accountID,
                                             const std::optional<SecretBytes>& expected) = 0;
    virtual std::optional<SecretBytes> loadOAuth2CredentialData(const store::Uuid& accountID) = 0;
    virtual void deleteOAuth2Credentials(const store::Uuid& accountID) = 0;

    virtual void saveLDAPPassword(const std::string& password, const store::Uuid& directoryID) = 0;
    virtual std::string loadLDAPPassword(const store::Uuid& directoryID) = 0;
    virtual void deleteLDAPPassword(const store::Uuid& directoryID) = 0;
};

} // namespace varek::services
