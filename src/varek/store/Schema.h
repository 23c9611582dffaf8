#pragma once
// The schema as data: entities with typed attributes, relationships with
// inverses and delete rules, uniqueness constraints and named indexes. Tables,
// indexes and the per-entity schema fingerprints are all made from it, and the
// migration compares fingerprints to recognise which version wrote a store.

#include "varek/store/Value.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varek::store {

enum class AttributeType { Uuid, StringArray, Boolean, String, Integer64, Date, Binary };

std::string_view attributeTypeName(AttributeType type);

struct AttributeDescription {
    std::string name;
    AttributeType type = AttributeType::String;
    bool optional = true;
    Value defaultValue; // std::monostate: none
    // Binary only: large values may live in files beside the database.
    bool allowsExternalStorage = false;
    // StringArray only: the registered transformer that turns the list into bytes.
    std::string valueTransformerName;
    // String only: the value is an HTML document, and what text matching
    // (contains, begins with, ends with) and a text index see of it is its
    // text (htmlMatchText), not its markup. The stored value is the same
    // either way, so the fingerprint leaves it out.
    bool holdsHTML = false;
};

enum class DeleteRule { Nullify, Cascade };

struct RelationshipDescription {
    std::string name;
    std::string destination;
    std::string inverse;
    bool toMany = false;
    DeleteRule deleteRule = DeleteRule::Nullify;
    // Whether this side holds the row reference (a column). Every to-one side
    // whose inverse is to-many does; of a one-to-one pair exactly one side does.
    bool stored = false;
};

struct IndexDescription {
    std::string name;
    std::vector<std::string> elements; // attribute or to-one relationship names, ascending, binary collation
};

// A full-text index of some text attributes, folded as the store folds text
// for predicates, kept up to date by triggers. It is derived data: it is not
// part of the fingerprint, and a store that lacks it (or holds one built with
// another fold) gets it built when it opens.
struct TextIndexDescription {
    std::string name; // the index table
    std::vector<std::string> attributes;
    unsigned foldOptions = 0; // FoldOptions the index serves
};

struct EntityDescription {
    std::string name;
    // The name under which typed classes register for the entity; "ManagedObject"
    // for the generic class that the migration binds older models to.
    std::string className;
    std::vector<AttributeDescription> attributes;
    std::vector<RelationshipDescription> relationships;
    std::vector<std::string> propertyOrder; // attributes and relationships in build order
    std::vector<IndexDescription> indexes;
    std::vector<std::string> uniquenessConstraint; // empty: none
    std::string versionHashModifier;
    std::optional<TextIndexDescription> textIndex;

    const AttributeDescription* attribute(std::string_view name) const;
    const RelationshipDescription* relationship(std::string_view name) const;
    int attributeIndex(std::string_view name) const;    // -1 when absent
    int relationshipIndex(std::string_view name) const; // -1 when absent

    // SHA-256 over what decides the stored format: the entity's name, its
    // attributes (name, type, optionality, external storage), relationships
    // (name, destination, inverse, cardinality), uniqueness constraint and
    // hash modifier. Defaults, delete rules, indexes and property order do not
    // change the stored format and are left out, so two builds of a version
    // whose UUID defaults differ still fingerprint alike.
    std::string versionHash() const;
};

class Model {
public:
    static constexpr std::string_view genericClassName = "ManagedObject";

    std::vector<std::string> versionIdentifiers;

    EntityDescription& addEntity(std::string name, std::string className);
    const EntityDescription* entity(std::string_view name) const;
    EntityDescription* mutableEntity(std::string_view name);
    const std::vector<std::unique_ptr<EntityDescription>>& entities() const { return entities_; }
    // Drops entities whose names are not in `order` and puts the rest in that order.
    void orderEntities(const std::vector<std::string>& order);

    // Entity name to fingerprint; what a store records and what identifies its version.
    std::map<std::string, std::string> entityVersionHashes() const;

    // Completes the model once every entity is described: marks which side of
    // each relationship pair holds the row reference. Throws std::logic_error
    // when an inverse is missing or does not point back.
    void finish();

private:
    std::vector<std::unique_ptr<EntityDescription>> entities_;
};

} // namespace varek::store
