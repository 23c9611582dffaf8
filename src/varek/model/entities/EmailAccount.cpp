#include "varek/model/entities/EmailAccount.h"

#include "varek/foundation/EmailAddress.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/TextOrdering.h"

#include <algorithm>
#include <map>

namespace varek::model {

EmailAccount EmailAccount::insert(store::ObjectContext& context) {
    return EmailAccount(insertEntity(context, entityName));
}

std::vector<Mailbox> EmailAccount::mailboxes() const {
    std::vector<Mailbox> result;
    for (store::ManagedObject* mailbox : object_->toMany("mailboxes"))
        result.emplace_back(*mailbox);
    return result;
}

std::vector<EmailIdentity> EmailAccount::identities() const {
    std::vector<EmailIdentity> result;
    for (store::ManagedObject* identity : object_->toMany("identities"))
        result.emplace_back(*identity);
    return result;
}

void EmailAccount::addIdentity(EmailIdentity identity) { identity.setAccount(*this); }

EmailAccountSnapshot EmailAccount::snapshot() const {
    EmailAccountSnapshot snapshot;
    snapshot.id = id();
    snapshot.displayName = displayName();
    snapshot.emailAddress = emailAddress();
    snapshot.username = username();
    snapshot.imapHost = imapHost();
    snapshot.imapPort = imapPort();
    snapshot.imapResponseLiteralLimitMB = imapResponseLiteralLimitMB();
    snapshot.smtpHost = smtpHost();
    snapshot.smtpPort = smtpPort();
    snapshot.imapUseImplicitTLS = useSSL();
    // Without a stored choice the port decides: implicit TLS on 465 only.
    snapshot.smtpUseImplicitTLS = smtpUseImplicitTLSRaw().value_or(snapshot.smtpPort == 465);
    snapshot.smtpUsername = smtpUsername();
    snapshot.smtpUsesIncomingCredentials = smtpUsesIncomingCredentialsRaw().value_or(true);
    return snapshot;
}

bool EmailAccount::isLocalArchive() const { return accountKindRaw() == localArchiveKindRaw; }

std::optional<EmailAccount::ArchiveImportState> EmailAccount::archiveImportState() const {
    auto raw = archiveImportStateRaw();
    if (raw == "staging") return ArchiveImportState::staging;
    if (raw == "committed") return ArchiveImportState::committed;
    return std::nullopt;
}

EncryptionMode EmailAccount::defaultEncryptionMode() const {
    auto raw = defaultEncryptionModeRaw();
    if (raw == "pgp") return EncryptionMode::pgp;
    if (raw == "smime") return EncryptionMode::smime;
    return EncryptionMode::none;
}

std::vector<EmailIdentity> EmailAccount::sortedIdentities() const {
    std::vector<EmailIdentity> live;
    for (const EmailIdentity& identity : identities()) {
        if (!identity.object().isDeleted()) live.push_back(identity);
    }
    struct Keyed {
        EmailIdentity identity;
        std::int64_t sortOrder;
        std::string address;
    };
    std::vector<Keyed> keyed;
    for (const auto& identity : live)
        keyed.push_back({identity, identity.sortOrder(), identity.emailAddress()});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
        return localizedCaseInsensitiveCompare(a.address, b.address) < 0;
    });
    std::vector<EmailIdentity> sorted;
    for (auto& entry : keyed)
        sorted.push_back(entry.identity);
    return sorted;
}

std::optional<EmailIdentity> EmailAccount::defaultIdentity() const {
    auto sorted = sortedIdentities();
    for (const auto& identity : sorted) {
        if (identity.isDefault()) return identity;
    }
    if (sorted.empty()) return std::nullopt;
    return sorted.front();
}

std::optional<EmailIdentity> EmailAccount::identityWithID(const std::optional<store::Uuid>& id) const {
    if (!id) return defaultIdentity();
    for (const EmailIdentity& identity : identities()) {
        if (!identity.object().isDeleted() && identity.object().optional(store::keys::emailAccount::id) == id)
            return identity;
    }
    return std::nullopt;
}

std::optional<EmailIdentity> EmailAccount::identityMatchingAddress(const std::vector<std::string>& addresses) const {
    std::map<std::string, EmailIdentity> byAddress;
    for (const EmailIdentity& identity : sortedIdentities())
        byAddress.emplace(foundation::normalizeEmailAddress(identity.emailAddress()), identity);
    for (const std::string& address : addresses) {
        auto found = byAddress.find(foundation::normalizeEmailAddress(address));
        if (found != byAddress.end()) return found->second;
    }
    return defaultIdentity();
}

void EmailAccount::normalizeIdentities(const std::optional<store::Uuid>& preferredDefault) {
    auto sorted = sortedIdentities();
    if (sorted.empty()) return;
    std::optional<store::Uuid> chosen;
    if (preferredDefault) {
        for (const auto& identity : sorted) {
            if (identity.object().optional(store::keys::emailAccount::id) == preferredDefault)
                chosen = preferredDefault;
        }
    }
    if (!chosen) {
        for (const auto& identity : sorted) {
            if (identity.isDefault()) {
                chosen = identity.object().optional(store::keys::emailAccount::id);
                break;
            }
        }
    }
    if (!chosen) chosen = sorted.front().object().optional(store::keys::emailAccount::id);
    for (std::size_t position = 0; position < sorted.size(); ++position) {
        EmailIdentity& identity = sorted[position];
        identity.setSortOrder(std::int64_t(position));
        identity.setIsDefault(identity.object().optional(store::keys::emailAccount::id) == chosen);
    }
}

} // namespace varek::model
