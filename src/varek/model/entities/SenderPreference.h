#pragma once

#include "varek/model/entities/StoredEntity.h"
#include "varek/store/persistence/ImportEntityKeys.h"

#include <optional>
#include <string>

namespace varek::model {

// What the user decided about one sender address (entity
// "SenderPreference"): blocked, junked, VIP. One row per normalised address.
class SenderPreference {
public:
    static constexpr std::string_view entityName = "SenderPreference";

    explicit SenderPreference(store::ManagedObject& object) : object_(object) {}
    static SenderPreference insert(store::ObjectContext& context);
    // A row for an address that has none yet: every flag off, created and
    // updated at `now`. Not saved; the caller looks the address up first so
    // the address stays unique.
    static SenderPreference insert(store::ObjectContext& context, std::string normalizedAddress, store::Date now);

    store::ManagedObject& object() const { return *object_; }

    store::Uuid id() const { return object_->get(store::keys::senderPreference::id); }
    void setId(const store::Uuid& id) { object_->set(store::keys::senderPreference::id, id); }
    std::string normalizedAddress() const {
        return requiredText(*object_, store::keys::senderPreference::normalizedAddress);
    }
    void setNormalizedAddress(std::string value) {
        object_->set(store::keys::senderPreference::normalizedAddress, std::move(value));
    }
    bool isBlocked() const { return object_->get(store::keys::senderPreference::isBlocked); }
    void setIsBlocked(bool value) { object_->set(store::keys::senderPreference::isBlocked, value); }
    bool moveBlockedToJunk() const { return object_->get(store::keys::senderPreference::moveBlockedToJunk); }
    void setMoveBlockedToJunk(bool value) { object_->set(store::keys::senderPreference::moveBlockedToJunk, value); }
    bool isVIP() const { return object_->get(store::keys::senderPreference::isVIP); }
    void setIsVIP(bool value) { object_->set(store::keys::senderPreference::isVIP, value); }
    // For new-mail notifications, VIP status outranks a muted account.
    bool vipOverridesAccountMute() const {
        return object_->get(store::keys::senderPreference::vipOverridesAccountMute);
    }
    void setVipOverridesAccountMute(bool value) {
        object_->set(store::keys::senderPreference::vipOverridesAccountMute, value);
    }
    std::optional<store::Date> createdAt() const { return object_->optional(store::keys::senderPreference::createdAt); }
    void setCreatedAt(store::Date value) { object_->set(store::keys::senderPreference::createdAt, value); }
    std::optional<store::Date> updatedAt() const { return object_->optional(store::keys::senderPreference::updatedAt); }
    void setUpdatedAt(store::Date value) { object_->set(store::keys::senderPreference::updatedAt, value); }

    friend bool operator==(const SenderPreference& a, const SenderPreference& b) { return a.object_ == b.object_; }

private:
    store::ObjectHandle object_;
};

} // namespace varek::model
