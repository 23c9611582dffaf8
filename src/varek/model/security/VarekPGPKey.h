#pragma once
// An OpenPGP key row (entity "PGPKey"). The schema keeps it; nothing in the
// application reads or writes it yet.

#include "varek/model/entities/StoredEntity.h"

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

    store::Uuid id() const { return object_->uuid("id"); }
    std::string fingerprint() const { return requiredText(*object_, "fingerprint"); }
    std::string keyId() const { return requiredText(*object_, "keyId"); }
    store::StringList userIds() const { return object_->stringList("userIds"); }
    std::string algorithm() const { return requiredText(*object_, "algorithm"); }
    std::int64_t keySize() const { return object_->integer("keySize"); }
    store::Date createdDate() const { return object_->date("createdDate"); }
    std::optional<store::Date> expirationDate() const { return object_->optionalDate("expirationDate"); }
    bool isPrivateKey() const { return object_->boolean("isPrivateKey"); }
    bool isRevoked() const { return object_->boolean("isRevoked"); }
    std::string armoredPublicKey() const { return requiredText(*object_, "armoredPublicKey"); }

private:
    store::ObjectHandle object_;
};

} // namespace varek::model
