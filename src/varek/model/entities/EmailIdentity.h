#pragma once

#include "varek/model/entities/StoredEntity.h"
#include "varek/store/persistence/MailEntityKeys.h"

#include <optional>
#include <string>

namespace varek::model {

class EmailAccount;

// One address an account can send as (entity "EmailIdentity").
class EmailIdentity {
public:
    static constexpr std::string_view entityName = "EmailIdentity";

    explicit EmailIdentity(store::ManagedObject& object) : object_(object) {}
    static EmailIdentity insert(store::ObjectContext& context);

    store::ManagedObject& object() const { return *object_; }
    bool isLive() const { return model::isLive(object_.get()); }

    store::Uuid id() const { return object_->get(store::keys::emailIdentity::id); }
    void setId(const store::Uuid& id) { object_->set(store::keys::emailIdentity::id, id); }
    std::string displayName() const { return requiredText(*object_, store::keys::emailIdentity::displayName); }
    void setDisplayName(std::string value) { object_->set(store::keys::emailIdentity::displayName, std::move(value)); }
    std::string emailAddress() const { return requiredText(*object_, store::keys::emailIdentity::emailAddress); }
    void setEmailAddress(std::string value) {
        object_->set(store::keys::emailIdentity::emailAddress, std::move(value));
    }
    std::optional<std::string> replyToAddress() const {
        return object_->optional(store::keys::emailIdentity::replyToAddress);
    }
    void setReplyToAddress(std::optional<std::string> value);
    std::optional<std::string> signature() const { return object_->optional(store::keys::emailIdentity::signature); }
    void setSignature(std::optional<std::string> value);
    std::optional<std::string> pgpKeyId() const { return object_->optional(store::keys::emailIdentity::pgpKeyId); }
    void setPgpKeyId(std::optional<std::string> value);
    std::optional<std::string> smimeCertId() const {
        return object_->optional(store::keys::emailIdentity::smimeCertId);
    }
    void setSmimeCertId(std::optional<std::string> value);
    bool isDefault() const { return object_->get(store::keys::emailIdentity::isDefault); }
    void setIsDefault(bool value) { object_->set(store::keys::emailIdentity::isDefault, value); }
    std::int64_t sortOrder() const { return object_->get(store::keys::emailIdentity::sortOrder); }
    void setSortOrder(std::int64_t value) { object_->set(store::keys::emailIdentity::sortOrder, value); }

    std::optional<EmailAccount> account() const;
    void setAccount(const std::optional<EmailAccount>& account);

    // The Reply-To address mail sent as this identity carries: the stored
    // one, trimmed; none when absent or blank.
    std::optional<std::string> effectiveReplyToAddress() const;

    friend bool operator==(const EmailIdentity& a, const EmailIdentity& b) { return a.object_ == b.object_; }

private:
    store::ObjectHandle object_;
};

} // namespace varek::model
