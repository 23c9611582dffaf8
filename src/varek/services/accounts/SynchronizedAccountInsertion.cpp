#include "varek/model/entities/EmailIdentity.h"
#include "varek/services/accounts/SynchronizedAccountDescriptor.h"

namespace varek::services {

model::EmailAccount SynchronizedAccountDescriptor::insertAccount(const SynchronizedAccountDescriptor& descriptor,
                                                                 store::ObjectContext& context) {
    auto account = model::EmailAccount::insert(context);
    account.setId(descriptor.accountID);
    account.setDisplayName(descriptor.displayName);
    account.setEmailAddress(descriptor.emailAddress);
    account.setUsername(descriptor.username);
    account.setImapHost(descriptor.imapHost);
    account.setImapPort(descriptor.imapPort);
    account.setSmtpHost(descriptor.smtpHost);
    account.setSmtpPort(descriptor.smtpPort);
    account.setUseSSL(descriptor.imapUseImplicitTLS);
    account.setSmtpUseImplicitTLSRaw(descriptor.smtpUseImplicitTLS);
    account.setSmtpUsername(descriptor.smtpUsername);
    account.setSmtpUsesIncomingCredentialsRaw(descriptor.smtpUsesIncomingCredentials);
    account.setImapResponseLiteralLimitMB(std::nullopt);
    account.setCarddavURL(std::nullopt);
    account.setCarddavUsername(std::nullopt);
    account.setCarddavUseAccountCredentialsRaw(std::nullopt);
    account.setArchiveImportStateRaw(std::nullopt);
    account.setAccountKindRaw(std::string(model::EmailAccount::imapKindRaw));
    account.setDefaultEncryptionModeRaw(std::string("none"));
    account.setAlwaysSign(false);
    account.setIsEnabled(false);

    auto identity = model::EmailIdentity::insert(context);
    identity.setId(store::Uuid::random());
    identity.setAccount(account);
    identity.setDisplayName(descriptor.displayName);
    identity.setEmailAddress(descriptor.emailAddress);
    identity.setReplyToAddress(std::nullopt);
    identity.setSignature(std::nullopt);
    identity.setPgpKeyId(std::nullopt);
    identity.setSmimeCertId(std::nullopt);
    identity.setIsDefault(true);
    identity.setSortOrder(0);

    model::EmailAccount::insertDefaultMailboxes(account, context);
    return account;
}

} // namespace varek::services
