#include "varek/store/Schema.h"

#include "varek/foundation/Hex.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace varek::store {

std::string_view attributeTypeName(AttributeType type) {
    switch (type) {
    case AttributeType::Uuid: return "uuid";
    case AttributeType::StringArray: return "transformable";
    case AttributeType::Boolean: return "boolean";
    case AttributeType::String: return "string";
    case AttributeType::Integer64: return "integer64";
    case AttributeType::Date: return "date";
    case AttributeType::Binary: return "binary";
    }
    return "unknown";
}

const AttributeDescription* EntityDescription::attribute(std::string_view name) const {
    const int index = attributeIndex(name);
    return index < 0 ? nullptr : &attributes[static_cast<std::size_t>(index)];
}

const RelationshipDescription* EntityDescription::relationship(std::string_view name) const {
    const int index = relationshipIndex(name);
    return index < 0 ? nullptr : &relationships[static_cast<std::size_t>(index)];
}

int EntityDescription::attributeIndex(std::string_view name) const {
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        if (attributes[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int EntityDescription::relationshipIndex(std::string_view name) const {
    for (std::size_t i = 0; i < relationships.size(); ++i) {
        if (relationships[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string EntityDescription::versionHash() const {
    // A canonical text, sorted by property name, then hashed.
    std::vector<std::string> parts;
    for (const auto& a : attributes) {
        parts.push_back("A|" + a.name + "|" + std::string(attributeTypeName(a.type)) + "|" + (a.optional ? "o" : "r") +
                        "|" + (a.allowsExternalStorage ? "x" : "-") + "|" + a.valueTransformerName);
    }
    for (const auto& r : relationships) {
        parts.push_back("R|" + r.name + "|" + r.destination + "|" + r.inverse + "|" + (r.toMany ? "n" : "1"));
    }
    std::sort(parts.begin(), parts.end());
    std::string canonical = "E|" + name + "|" + versionHashModifier + "\n";
    for (const auto& p : parts) {
        canonical += p + "\n";
    }
    canonical += "U|";
    for (const auto& u : uniquenessConstraint) {
        canonical += u + ",";
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(canonical.data(), canonical.size(), digest, &length, EVP_sha256(), nullptr);
    return foundation::hex::encode(std::span<const std::uint8_t>(digest, length));
}

EntityDescription& Model::addEntity(std::string name, std::string className) {
    auto entity = std::make_unique<EntityDescription>();
    entity->name = std::move(name);
    entity->className = std::move(className);
    entities_.push_back(std::move(entity));
    return *entities_.back();
}

const EntityDescription* Model::entity(std::string_view name) const {
    for (const auto& e : entities_) {
        if (e->name == name) {
            return e.get();
        }
    }
    return nullptr;
}

EntityDescription* Model::mutableEntity(std::string_view name) {
    return const_cast<EntityDescription*>(static_cast<const Model*>(this)->entity(name));
}

void Model::orderEntities(const std::vector<std::string>& order) {
    std::vector<std::unique_ptr<EntityDescription>> ordered;
    for (const auto& name : order) {
        auto it = std::find_if(entities_.begin(), entities_.end(), [&](const auto& e) { return e && e->name == name; });
        if (it != entities_.end()) {
            ordered.push_back(std::move(*it));
        }
    }
    entities_ = std::move(ordered);
}

std::map<std::string, std::string> Model::entityVersionHashes() const {
    std::map<std::string, std::string> hashes;
    for (const auto& e : entities_) {
        hashes[e->name] = e->versionHash();
    }
    return hashes;
}

void Model::finish() {
    for (auto& e : entities_) {
        for (auto& r : e->relationships) {
            const EntityDescription* destination = entity(r.destination);
            const RelationshipDescription* inverse = destination ? destination->relationship(r.inverse) : nullptr;
            if (inverse == nullptr || inverse->inverse != r.name || inverse->destination != e->name) {
                throw std::logic_error("relationship " + e->name + "." + r.name + " has no matching inverse");
            }
            if (r.toMany) {
                r.stored = false;
            } else if (inverse->toMany) {
                r.stored = true;
            } else {
                // One-to-one: the reference lives on the side that nullifies,
                // so that the cascading owner finds its dependant by lookup.
                r.stored = r.deleteRule == DeleteRule::Nullify &&
                           (inverse->deleteRule == DeleteRule::Cascade || e->name < destination->name);
            }
        }
    }
}

} // namespace varek::store
