#include "varek/model/entities/Mailbox.h"

#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Message.h"

namespace varek::model {

Mailbox Mailbox::insert(store::ObjectContext& context) { return Mailbox(insertEntity(context, entityName)); }

std::optional<EmailAccount> Mailbox::account() const {
    store::ManagedObject* account = object_->toOne("account");
    if (!account) return std::nullopt;
    return EmailAccount(*account);
}

void Mailbox::setAccount(const std::optional<EmailAccount>& account) {
    object_->setToOne("account", account ? &account->object() : nullptr);
}

std::optional<Mailbox> Mailbox::parent() const {
    store::ManagedObject* parent = object_->toOne("parent");
    if (!parent) return std::nullopt;
    return Mailbox(*parent);
}

void Mailbox::setParent(const std::optional<Mailbox>& parent) {
    object_->setToOne("parent", parent ? &parent->object() : nullptr);
}

std::vector<Mailbox> Mailbox::children() const {
    std::vector<Mailbox> result;
    for (store::ManagedObject* child : object_->toMany("children"))
        result.emplace_back(*child);
    return result;
}

std::vector<Message> Mailbox::messages() const {
    std::vector<Message> result;
    for (store::ManagedObject* message : object_->toMany("messages"))
        result.emplace_back(*message);
    return result;
}

std::optional<MailboxType> Mailbox::specialUse() const { return mailboxTypeFromRawValue(specialUseRaw()); }

std::string Mailbox::displayPath() const {
    std::string path = this->path();
    std::string delimiter = this->delimiter();
    return MailboxHierarchy::displayPath(path, delimiter, MailboxHierarchy::leafDisplayName(path, delimiter, name()));
}

std::optional<bool> Mailbox::deletesPermanently() const {
    auto account = this->account();
    if (!account) return std::nullopt;
    auto role = specialUse();
    if (role == MailboxType::trash || role == MailboxType::junk) return true;
    for (const Mailbox& sibling : account->mailboxes()) {
        if (sibling.specialUse() == MailboxType::trash) return false;
    }
    return true;
}

MailboxHierarchyDescriptor Mailbox::hierarchyDescriptor(const store::Uuid& accountID) const {
    auto role = specialUse();
    return {accountID, id(), path(), delimiter(), name(), sortRank(role), isPromotedRole(role)};
}

} // namespace varek::model
