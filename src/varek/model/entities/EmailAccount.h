#pragma once

#include "varek/model/entities/EmailAccountSnapshot.h"
#include "varek/model/entities/EmailIdentity.h"
#include "varek/model/entities/StoredEntity.h"
#include "varek/model/security/EncryptionMode.h"
#include "varek/store/persistence/MailEntityKeys.h"

#include <optional>
#include <string>
#include <vector>

namespace varek::model {

class Mailbox;

// The stored record of one mail account (entity "EmailAccount"). No secret
// lives in the row: passwords and tokens are in the keychain. Work that
// leaves the context's executor takes a snapshot().
class EmailAccount {
public:
    static constexpr std::string_view entityName = "EmailAccount";

    enum class ArchiveImportState { staging, committed };
    // The stored kinds; no kind, or any other text, is a server account.
    static constexpr std::string_view imapKindRaw = "imap";
    static constexpr std::string_view localArchiveKindRaw = "localArchive";

    explicit EmailAccount(store::ManagedObject& object) : object_(object) {}
    static EmailAccount insert(store::ObjectContext& context);

    store::ManagedObject& object() const { return *object_; }
    bool isLive() const { return model::isLive(object_.get()); }

    store::Uuid id() const { return object_->get(store::keys::emailAccount::id); }
    void setId(const store::Uuid& id) { object_->set(store::keys::emailAccount::id, id); }
    std::string displayName() const { return requiredText(*object_, store::keys::emailAccount::displayName); }
    void setDisplayName(std::string value) { object_->set(store::keys::emailAccount::displayName, std::move(value)); }
    std::string emailAddress() const { return requiredText(*object_, store::keys::emailAccount::emailAddress); }
    void setEmailAddress(std::string value) { object_->set(store::keys::emailAccount::emailAddress, std::move(value)); }
    std::string username() const { return requiredText(*object_, store::keys::emailAccount::username); }
    void setUsername(std::string value) { object_->set(store::keys::emailAccount::username, std::move(value)); }
    std::string imapHost() const { return requiredText(*object_, store::keys::emailAccount::imapHost); }
    void setImapHost(std::string value) { object_->set(store::keys::emailAccount::imapHost, std::move(value)); }
    std::int64_t imapPort() const { return object_->optional(store::keys::emailAccount::imapPort).value_or(0); }
    void setImapPort(std::int64_t value) { object_->set(store::keys::emailAccount::imapPort, value); }
    std::optional<std::int64_t> imapResponseLiteralLimitMB() const {
        return object_->optional(store::keys::emailAccount::imapResponseLiteralLimitMB);
    }
    void setImapResponseLiteralLimitMB(std::optional<std::int64_t> value) {
        object_->set(store::keys::emailAccount::imapResponseLiteralLimitMB, value);
    }
    std::optional<std::string> carddavURL() const { return object_->optional(store::keys::emailAccount::carddavURL); }
    void setCarddavURL(std::optional<std::string> value) {
        object_->set(store::keys::emailAccount::carddavURL, std::move(value));
    }
    std::optional<std::string> carddavUsername() const {
        return object_->optional(store::keys::emailAccount::carddavUsername);
    }
    void setCarddavUsername(std::optional<std::string> value) {
        object_->set(store::keys::emailAccount::carddavUsername, std::move(value));
    }
    std::optional<bool> carddavUseAccountCredentialsRaw() const {
        return object_->optional(store::keys::emailAccount::carddavUseAccountCredentialsRaw);
    }
    void setCarddavUseAccountCredentialsRaw(std::optional<bool> value) {
        object_->set(store::keys::emailAccount::carddavUseAccountCredentialsRaw, value);
    }
    std::string smtpHost() const { return requiredText(*object_, store::keys::emailAccount::smtpHost); }
    void setSmtpHost(std::string value) { object_->set(store::keys::emailAccount::smtpHost, std::move(value)); }
    std::int64_t smtpPort() const { return object_->optional(store::keys::emailAccount::smtpPort).value_or(0); }
    void setSmtpPort(std::int64_t value) { object_->set(store::keys::emailAccount::smtpPort, value); }
    std::optional<bool> smtpUseImplicitTLSRaw() const {
        return object_->optional(store::keys::emailAccount::smtpUseImplicitTLSRaw);
    }
    void setSmtpUseImplicitTLSRaw(std::optional<bool> value) {
        object_->set(store::keys::emailAccount::smtpUseImplicitTLSRaw, value);
    }
    std::optional<std::string> smtpUsername() const {
        return object_->optional(store::keys::emailAccount::smtpUsername);
    }
    void setSmtpUsername(std::optional<std::string> value) {
        object_->set(store::keys::emailAccount::smtpUsername, std::move(value));
    }
    std::optional<bool> smtpUsesIncomingCredentialsRaw() const {
        return object_->optional(store::keys::emailAccount::smtpUsesIncomingCredentialsRaw);
    }
    void setSmtpUsesIncomingCredentialsRaw(std::optional<bool> value) {
        object_->set(store::keys::emailAccount::smtpUsesIncomingCredentialsRaw, value);
    }
    bool useSSL() const { return object_->optional(store::keys::emailAccount::useSSL).value_or(false); }
    void setUseSSL(bool value) { object_->set(store::keys::emailAccount::useSSL, value); }
    bool isEnabled() const { return object_->get(store::keys::emailAccount::isEnabled); }
    void setIsEnabled(bool value) { object_->set(store::keys::emailAccount::isEnabled, value); }
    std::optional<store::Date> lastSyncDate() const {
        return object_->optional(store::keys::emailAccount::lastSyncDate);
    }
    void setLastSyncDate(std::optional<store::Date> value) {
        object_->set(store::keys::emailAccount::lastSyncDate, value);
    }
    std::optional<std::string> syncError() const { return object_->optional(store::keys::emailAccount::syncError); }
    void setSyncError(std::optional<std::string> value) {
        object_->set(store::keys::emailAccount::syncError, std::move(value));
    }
    std::optional<std::string> accountKindRaw() const {
        return object_->optional(store::keys::emailAccount::accountKindRaw);
    }
    void setAccountKindRaw(std::optional<std::string> value) {
        object_->set(store::keys::emailAccount::accountKindRaw, std::move(value));
    }
    std::optional<std::string> archiveImportStateRaw() const {
        return object_->optional(store::keys::emailAccount::archiveImportStateRaw);
    }
    void setArchiveImportStateRaw(std::optional<std::string> value) {
        object_->set(store::keys::emailAccount::archiveImportStateRaw, std::move(value));
    }
    std::optional<std::string> defaultEncryptionModeRaw() const {
        return object_->optional(store::keys::emailAccount::defaultEncryptionModeRaw);
    }
    void setDefaultEncryptionModeRaw(std::optional<std::string> value) {
        object_->set(store::keys::emailAccount::defaultEncryptionModeRaw, std::move(value));
    }
    bool alwaysSign() const { return object_->get(store::keys::emailAccount::alwaysSign); }
    void setAlwaysSign(bool value) { object_->set(store::keys::emailAccount::alwaysSign, value); }
    std::optional<std::string> pgpKeyId() const { return object_->optional(store::keys::emailAccount::pgpKeyId); }
    void setPgpKeyId(std::optional<std::string> value) {
        object_->set(store::keys::emailAccount::pgpKeyId, std::move(value));
    }
    std::optional<std::string> smimeCertId() const { return object_->optional(store::keys::emailAccount::smimeCertId); }
    void setSmimeCertId(std::optional<std::string> value) {
        object_->set(store::keys::emailAccount::smimeCertId, std::move(value));
    }
    std::optional<std::string> signature() const { return object_->optional(store::keys::emailAccount::signature); }
    void setSignature(std::optional<std::string> value) {
        object_->set(store::keys::emailAccount::signature, std::move(value));
    }

    // Inbox, Sent, Drafts, Trash, Junk and Archive, when the account has no
    // mailbox yet; nothing otherwise. Never saves.
    static void insertDefaultMailboxes(EmailAccount& account, store::ObjectContext& context);

    std::vector<Mailbox> mailboxes() const;
    std::vector<EmailIdentity> identities() const;
    void addIdentity(EmailIdentity identity);

    EmailAccountSnapshot snapshot() const;
    bool isLocalArchive() const;
    std::optional<ArchiveImportState> archiveImportState() const;
    EncryptionMode defaultEncryptionMode() const;

    // Live identities by sortOrder, then address (case-insensitive, current
    // locale).
    std::vector<EmailIdentity> sortedIdentities() const;
    std::optional<EmailIdentity> defaultIdentity() const;
    // No id: the default identity. An id: that live identity, or none.
    std::optional<EmailIdentity> identityWithID(const std::optional<store::Uuid>& id) const;
    // The identity of the first given address that matches one; else the
    // default identity.
    std::optional<EmailIdentity> identityMatchingAddress(const std::vector<std::string>& addresses) const;
    // Renumbers sortOrder 0..n-1 and leaves exactly one default: the
    // preferred one when it is a live identity, else the current default,
    // else the first. Never saves.
    void normalizeIdentities(const std::optional<store::Uuid>& preferredDefault = std::nullopt);

    friend bool operator==(const EmailAccount& a, const EmailAccount& b) { return a.object_ == b.object_; }

private:
    store::ObjectHandle object_;
};

} // namespace varek::model
