#pragma once

#include "varek/model/entities/MailboxHierarchy.h"
#include "varek/model/entities/MailboxType.h"
#include "varek/model/entities/StoredEntity.h"
#include "varek/store/persistence/MailEntityKeys.h"

#include <optional>
#include <string>
#include <vector>

namespace varek::model {

class EmailAccount;
class Message;

// The stored copy of one IMAP mailbox of an account (entity "Mailbox").
class Mailbox {
public:
    static constexpr std::string_view entityName = "Mailbox";

    explicit Mailbox(store::ManagedObject& object) : object_(object) {}
    // A new mailbox with counts 0 and sortOrder 100 (the stored defaults).
    static Mailbox insert(store::ObjectContext& context);

    store::ManagedObject& object() const { return *object_; }
    bool isLive() const { return model::isLive(object_.get()); }

    store::Uuid id() const { return object_->get(store::keys::mailbox::id); }
    void setId(const store::Uuid& id) { object_->set(store::keys::mailbox::id, id); }
    std::string name() const { return requiredText(*object_, store::keys::mailbox::name); }
    void setName(std::string value) { object_->set(store::keys::mailbox::name, std::move(value)); }
    std::string path() const { return requiredText(*object_, store::keys::mailbox::path); }
    void setPath(std::string value) { object_->set(store::keys::mailbox::path, std::move(value)); }
    std::string delimiter() const { return requiredText(*object_, store::keys::mailbox::delimiter); }
    void setDelimiter(std::string value) { object_->set(store::keys::mailbox::delimiter, std::move(value)); }
    std::string specialUseRaw() const { return requiredText(*object_, store::keys::mailbox::specialUseRaw); }
    void setSpecialUseRaw(std::string value) { object_->set(store::keys::mailbox::specialUseRaw, std::move(value)); }
    std::optional<bool> isSubscribedRaw() const { return object_->optional(store::keys::mailbox::isSubscribedRaw); }
    void setIsSubscribedRaw(std::optional<bool> value) { object_->set(store::keys::mailbox::isSubscribedRaw, value); }
    std::optional<std::int64_t> uidValidity() const { return object_->optional(store::keys::mailbox::uidValidity); }
    void setUidValidity(std::optional<std::int64_t> value) { object_->set(store::keys::mailbox::uidValidity, value); }
    std::optional<std::int64_t> uidNext() const { return object_->optional(store::keys::mailbox::uidNext); }
    void setUidNext(std::optional<std::int64_t> value) { object_->set(store::keys::mailbox::uidNext, value); }
    std::optional<std::int64_t> backfillUpperUID() const {
        return object_->optional(store::keys::mailbox::backfillUpperUID);
    }
    void setBackfillUpperUID(std::optional<std::int64_t> value) {
        object_->set(store::keys::mailbox::backfillUpperUID, value);
    }
    std::int64_t messageCount() const { return object_->get(store::keys::mailbox::messageCount); }
    void setMessageCount(std::int64_t value) { object_->set(store::keys::mailbox::messageCount, value); }
    std::int64_t unreadCount() const { return object_->get(store::keys::mailbox::unreadCount); }
    void setUnreadCount(std::int64_t value) { object_->set(store::keys::mailbox::unreadCount, value); }
    std::optional<store::Date> lastSyncDate() const { return object_->optional(store::keys::mailbox::lastSyncDate); }
    void setLastSyncDate(std::optional<store::Date> value) { object_->set(store::keys::mailbox::lastSyncDate, value); }
    std::optional<std::string> lastSyncError() const { return object_->optional(store::keys::mailbox::lastSyncError); }
    void setLastSyncError(std::optional<std::string> value) {
        object_->set(store::keys::mailbox::lastSyncError, std::move(value));
    }
    std::optional<store::Date> lastSyncErrorAt() const {
        return object_->optional(store::keys::mailbox::lastSyncErrorAt);
    }
    void setLastSyncErrorAt(std::optional<store::Date> value) {
        object_->set(store::keys::mailbox::lastSyncErrorAt, value);
    }
    std::int64_t sortOrder() const { return object_->get(store::keys::mailbox::sortOrder); }
    void setSortOrder(std::int64_t value) { object_->set(store::keys::mailbox::sortOrder, value); }
    // The name exactly as the server listed it. `path` is its decoded text,
    // which two server names can share and which need not encode back to
    // the same bytes. Rows listed before it was kept hold none.
    std::optional<std::string> serverName() const { return object_->optional(store::keys::mailbox::serverName); }
    void setServerName(std::optional<std::string> value) {
        object_->set(store::keys::mailbox::serverName, std::move(value));
    }
    // Whether a reference kept elsewhere (a path and, when it was known, the
    // server's name) names this row: the path alone when either side lacks
    // the server's name.
    bool isNamed(const std::string& path, const std::optional<std::string>& serverName) const {
        if (this->path() != path) return false;
        const auto own = this->serverName();
        return !own || !serverName || *own == *serverName;
    }

    std::optional<EmailAccount> account() const;
    void setAccount(const std::optional<EmailAccount>& account);
    std::optional<Mailbox> parent() const;
    void setParent(const std::optional<Mailbox>& parent);
    std::vector<Mailbox> children() const;
    std::vector<Message> messages() const;

    // The role whose raw value equals specialUseRaw exactly, or none.
    std::optional<MailboxType> specialUse() const;
    // The path with its ancestors for menus and rows ("INBOX › Projects").
    std::string displayPath() const;
    // Whether deleting from here removes mail for good: none without an
    // account; true for Trash and Junk, and in an account without Trash.
    std::optional<bool> deletesPermanently() const;
    // The flat tree row of this mailbox; the account id is the caller's.
    MailboxHierarchyDescriptor hierarchyDescriptor(const store::Uuid& accountID) const;

    friend bool operator==(const Mailbox& a, const Mailbox& b) { return a.object_ == b.object_; }

private:
    // Shared, so an entity kept across a merge that removed its row reads as
    // removed instead of dangling.
    store::ObjectHandle object_;
};

} // namespace varek::model
