#pragma once
// An OpenPGP key row (entity "PGPKey"). The schema keeps it; nothing in the
// application reads or writes it yet.

#include "varek/model/entities/StoredEntity.h"
#include "varek/store/persistence/ConfigEntityKeys.h"

#include <cstdint>
#include <optional>
#include <string>

namespace varek::model {

class VarekPGPKey {
public:
    static constexpr std::string_view entityName = "PGPKey";

    explicit VarekPGPKey(store::ManagedObject& object) : object_(object) {}
    // With a fresh random id, no user ids and not revoked.
    static VarekPGPKey insert(store::ObjectContext& context) { return VarekPGPKey(insertEntity(context, entityName)); }

    store::ManagedObject& object() const { return *object_; }

    store::Uuid id() const { return object_->get(store::keys::pgpKey::id); }
    std::string fingerprint() const { return requiredText(*object_, store::keys::pgpKey::fingerprint); }
    std::string keyId() const { return requiredText(*object_, store::keys::pgpKey::keyId); }
    store::StringList userIds() const { return object_->get(store::keys::pgpKey::userIds); }
    std::string algorithm() const { return requiredText(*object_, store::keys::pgpKey::algorithm); }
    std::int64_t keySize() const { return object_->get(store::keys::pgpKey::keySize); }
    store::Date createdDate() const { return object_->get(store::keys::pgpKey::createdDate); }
    std::optional<store::Date> expirationDate() const { return object_->optional(store::keys::pgpKey::expirationDate); }
    bool isPrivateKey() const { return object_->get(store::keys::pgpKey::isPrivateKey); }
    bool isRevoked() const { return object_->get(store::keys::pgpKey::isRevoked); }
    std::string armoredPublicKey() const { return requiredText(*object_, store::keys::pgpKey::armoredPublicKey); }

private:
    store::ObjectHandle object_;
};

} // namespace varek::model
