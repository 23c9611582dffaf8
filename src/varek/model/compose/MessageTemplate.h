#pragma once

#include "varek/model/compose/ComposeValueTypes.h"
#include "varek/model/entities/StoredEntity.h"
#include "varek/store/Predicate.h"
#include "varek/store/persistence/ConfigEntityKeys.h"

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

    store::Uuid id() const { return object_->get(store::keys::messageTemplate::id); }
    void setId(const store::Uuid& id) { object_->set(store::keys::messageTemplate::id, id); }
    std::string name() const { return requiredText(*object_, store::keys::messageTemplate::name); }
    void setName(std::string value) { object_->set(store::keys::messageTemplate::name, std::move(value)); }
    std::optional<std::string> subject() const { return object_->optional(store::keys::messageTemplate::subject); }
    void setSubject(std::optional<std::string> value) {
        object_->set(store::keys::messageTemplate::subject, std::move(value));
    }
    std::string body() const { return requiredText(*object_, store::keys::messageTemplate::body); }
    void setBody(std::string value) { object_->set(store::keys::messageTemplate::body, std::move(value)); }
    bool isHTML() const { return object_->get(store::keys::messageTemplate::isHTML); }
    void setIsHTML(bool value) { object_->set(store::keys::messageTemplate::isHTML, value); }
    std::optional<std::string> composeFormatRaw() const {
        return object_->optional(store::keys::messageTemplate::composeFormatRaw);
    }
    void setComposeFormatRaw(std::optional<std::string> value) {
        object_->set(store::keys::messageTemplate::composeFormatRaw, std::move(value));
    }
    // Missing means every account offers the template.
    std::optional<store::Uuid> accountId() const { return object_->optional(store::keys::messageTemplate::accountId); }
    void setAccountId(std::optional<store::Uuid> value) {
        object_->set(store::keys::messageTemplate::accountId, value);
    }
    std::optional<store::Date> createdAt() const { return object_->optional(store::keys::messageTemplate::createdAt); }
    void setCreatedAt(store::Date value) { object_->set(store::keys::messageTemplate::createdAt, value); }
    std::optional<store::Date> updatedAt() const { return object_->optional(store::keys::messageTemplate::updatedAt); }
    void setUpdatedAt(store::Date value) { object_->set(store::keys::messageTemplate::updatedAt, value); }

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
