#pragma once

#include "varek/model/entities/MailboxHierarchy.h"
#include "varek/model/entities/MailboxType.h"
#include "varek/model/entities/StoredEntity.h"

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

    explicit Mailbox(store::ManagedObject& object) : object_(&object) {}
    // A new mailbox with counts 0 and sortOrder 100 (the stored defaults).
    static Mailbox insert(store::ObjectContext& context);

    store::ManagedObject& object() const { return *object_; }
    bool isLive() const { return model::isLive(object_); }

    store::Uuid id() const { return object_->uuid("id"); }
    void setId(const store::Uuid& id) { object_->set("id", id); }
    std::string name() const { return requiredText(*object_, "name"); }
    void setName(std::string value) { object_->set("name", std::move(value)); }
    std::string path() const { return requiredText(*object_, "path"); }
    void setPath(std::string value) { object_->set("path", std::move(value)); }
    std::string delimiter() const { return requiredText(*object_, "delimiter"); }
    void setDelimiter(std::string value) { object_->set("delimiter", std::move(value)); }
    std::string specialUseRaw() const { return requiredText(*object_, "specialUseRaw"); }
    void setSpecialUseRaw(std::string value) { object_->set("specialUseRaw", std::move(value)); }
    std::optional<bool> isSubscribedRaw() const { return object_->optionalBoolean("isSubscribedRaw"); }
    void setIsSubscribedRaw(std::optional<bool> value) { setOptional(*object_, "isSubscribedRaw", value); }
    std::optional<std::int64_t> uidValidity() const { return object_->optionalInteger("uidValidity"); }
    void setUidValidity(std::optional<std::int64_t> value) { setOptional(*object_, "uidValidity", value); }
    std::optional<std::int64_t> uidNext() const { return object_->optionalInteger("uidNext"); }
    void setUidNext(std::optional<std::int64_t> value) { setOptional(*object_, "uidNext", value); }
    std::optional<std::int64_t> backfillUpperUID() const { return object_->optionalInteger("backfillUpperUID"); }
    void setBackfillUpperUID(std::optional<std::int64_t> value) { setOptional(*object_, "backfillUpperUID", value); }
    std::int64_t messageCount() const { return object_->integer("messageCount"); }
    void setMessageCount(std::int64_t value) { object_->set("messageCount", value); }
    std::int64_t unreadCount() const { return object_->integer("unreadCount"); }
    void setUnreadCount(std::int64_t value) { object_->set("unreadCount", value); }
    std::optional<store::Date> lastSyncDate() const { return object_->optionalDate("lastSyncDate"); }
    void setLastSyncDate(std::optional<store::Date> value) { setOptional(*object_, "lastSyncDate", value); }
    std::optional<std::string> lastSyncError() const { return object_->optionalString("lastSyncError"); }
    void setLastSyncError(std::optional<std::string> value) { setOptional(*object_, "lastSyncError", std::move(value)); }
    std::optional<store::Date> lastSyncErrorAt() const { return object_->optionalDate("lastSyncErrorAt"); }
    void setLastSyncErrorAt(std::optional<store::Date> value) { setOptional(*object_, "lastSyncErrorAt", value); }
    std::int64_t sortOrder() const { return object_->integer("sortOrder"); }
    void setSortOrder(std::int64_t value) { object_->set("sortOrder", value); }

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
    store::ManagedObject* object_;
};

} // namespace varek::model
