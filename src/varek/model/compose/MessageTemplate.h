#pragma once

#include "varek/model/compose/ComposeValueTypes.h"
#include "varek/model/entities/StoredEntity.h"
#include "varek/store/Predicate.h"

#include <optional>
#include <string>

namespace varek::model {

// A reusable message the compose window can start from (entity
// "MessageTemplate").
class MessageTemplate {
public:
    static constexpr std::string_view entityName = "MessageTemplate";

    explicit MessageTemplate(store::ManagedObject& object) : object_(object) {}
    static MessageTemplate insert(store::ObjectContext& context);

    store::ManagedObject& object() const { return *object_; }

    store::Uuid id() const { return object_->uuid("id"); }
    void setId(const store::Uuid& id) { object_->set("id", id); }
    std::string name() const { return requiredText(*object_, "name"); }
    void setName(std::string value) { object_->set("name", std::move(value)); }
    std::optional<std::string> subject() const { return object_->optionalString("subject"); }
    void setSubject(std::optional<std::string> value) { setOptional(*object_, "subject", std::move(value)); }
    std::string body() const { return requiredText(*object_, "body"); }
    void setBody(std::string value) { object_->set("body", std::move(value)); }
    bool isHTML() const { return object_->boolean("isHTML"); }
    void setIsHTML(bool value) { object_->set("isHTML", value); }
    std::optional<std::string> composeFormatRaw() const { return object_->optionalString("composeFormatRaw"); }
    void setComposeFormatRaw(std::optional<std::string> value) { setOptional(*object_, "composeFormatRaw", std::move(value)); }
    // Missing means every account offers the template.
    std::optional<store::Uuid> accountId() const { return object_->optionalUuid("accountId"); }
    void setAccountId(std::optional<store::Uuid> value) { setOptional(*object_, "accountId", value); }
    std::optional<store::Date> createdAt() const { return object_->optionalDate("createdAt"); }
    void setCreatedAt(store::Date value) { object_->set("createdAt", value); }
    std::optional<store::Date> updatedAt() const { return object_->optionalDate("updatedAt"); }
    void setUpdatedAt(store::Date value) { object_->set("updatedAt", value); }

    // None when not recorded or not one of the format raw values.
    std::optional<ComposeFormat> composeFormat() const;

    // The templates a compose window offers: those for every account plus,
    // with an account, that account's own; by name, then the most recently
    // updated first.
    static store::FetchRequest menuFetchRequest(const std::optional<store::Uuid>& accountId);

    friend bool operator==(const MessageTemplate& a, const MessageTemplate& b) { return a.object_ == b.object_; }

private:
    store::ObjectHandle object_;
};

} // namespace varek::model
