#include "varek/store/RowCodec.h"

#include "varek/foundation/BoundedFileReader.h"
#include "varek/foundation/SecureAtomicFileWriter.h"
#include "varek/store/StoreError.h"
#include "varek/store/StoreLog.h"
#include "varek/store/StringArrayTransformer.h"

namespace varek::store::rowcodec {

namespace {

// Most stored lists are empty (cc, bcc, references); their encoding is made once.
const Bytes& emptyListForm() {
    static const Bytes form = StringArrayTransformer::transform(StringList{})->bytes;
    return form;
}

} // namespace

std::string selectList(const EntityDescription& entity, const std::string& alias) {
    std::string list = alias + "\"_pk\", " + alias + "\"_opt\"";
    for (const auto& a : entity.attributes) {
        list += ", " + alias + quoteIdentifier(a.name);
    }
    for (const auto& r : entity.relationships) {
        if (r.stored) {
            list += ", " + alias + quoteIdentifier(r.name);
        }
    }
    return list;
}

int columnCount(const EntityDescription& entity) {
    int count = 2 + static_cast<int>(entity.attributes.size());
    for (const auto& r : entity.relationships) {
        count += r.stored ? 1 : 0;
    }
    return count;
}

std::string columnType(AttributeType type) {
    switch (type) {
    case AttributeType::String: return "TEXT";
    case AttributeType::Boolean:
    case AttributeType::Integer64:
    case AttributeType::Date: return "INTEGER";
    default: return "BLOB";
    }
}

std::string writeExternalValue(const std::filesystem::path& directory, const Bytes& bytes,
                               std::vector<std::filesystem::path>& written) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    std::filesystem::permissions(directory.parent_path(), std::filesystem::perms::owner_all, error);
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all, error);
    const std::string reference = Uuid::random().toUpperString();
    const auto path = directory / reference;
    try {
        foundation::SecureAtomicFileWriter::write(std::span<const std::uint8_t>(bytes.data(), bytes.size()), path,
                                                  false, false);
    } catch (const std::exception& failure) {
        throw StoreError(StoreError::Kind::database,
                         std::string("Could not write an external value: ") + failure.what());
    }
    written.push_back(path);
    return reference;
}

std::optional<std::string> externalReference(const Bytes& stored) {
    if (stored.size() == 37 && stored[0] == externalTag) {
        return std::string(stored.begin() + 1, stored.end());
    }
    return std::nullopt;
}

Value readAttribute(const Statement& statement, int column, const AttributeDescription& attribute,
                    const std::filesystem::path& externalDirectory) {
    if (statement.isNull(column)) {
        return std::monostate{};
    }
    switch (attribute.type) {
    case AttributeType::Uuid: {
        const Bytes blob = statement.columnBlob(column);
        if (blob.size() != 16) {
            return std::monostate{};
        }
        Uuid id;
        std::copy(blob.begin(), blob.end(), id.bytes.begin());
        return id;
    }
    case AttributeType::StringArray: {
        Bytes blob = statement.columnBlob(column);
        if (blob == emptyListForm()) {
            return StringList{};
        }
        return StringArrayTransformer::reverseTransform(blob);
    }
    case AttributeType::Boolean: return statement.columnInt(column) != 0;
    case AttributeType::String: return statement.columnText(column);
    case AttributeType::Integer64: return statement.columnInt(column);
    case AttributeType::Date: return Date(std::chrono::microseconds(statement.columnInt(column)));
    case AttributeType::Binary: {
        Bytes blob = statement.columnBlob(column);
        if (!attribute.allowsExternalStorage) {
            return blob;
        }
        if (!blob.empty() && blob[0] == inlineTag) {
            blob.erase(blob.begin());
            return blob;
        }
        if (auto reference = externalReference(blob)) {
            if (!Uuid::parse(*reference)) {
                throw StoreError(StoreError::Kind::database, "An external value reference is malformed.");
            }
            try {
                return foundation::BoundedFileReader::readData(externalDirectory / *reference, maximumExternalBytes);
            } catch (const std::exception& failure) {
                throw StoreError(StoreError::Kind::database,
                                 "The external value of " + attribute.name + " could not be read: " + failure.what());
            }
        }
        throw StoreError(StoreError::Kind::database, "A stored value of " + attribute.name + " is malformed.");
    }
    }
    return std::monostate{};
}

StoredBlob storedForm(const AttributeDescription& attribute, const Value& value,
                      const std::function<std::string(const Bytes&)>& writeExternal, std::size_t externalThreshold) {
    StoredBlob stored;
    if (isNull(value)) {
        stored.isNull = true;
        return stored;
    }
    switch (attribute.type) {
    case AttributeType::Uuid: {
        const auto& id = std::get<Uuid>(value);
        stored.blob.assign(id.bytes.begin(), id.bytes.end());
        break;
    }
    case AttributeType::StringArray: {
        if (std::get<StringList>(value).empty()) {
            stored.blob = emptyListForm();
            break;
        }
        auto encoded = StringArrayTransformer::transform(std::get<StringList>(value));
        if (!encoded) {
            stored.isNull = true;
        } else {
            stored.blob = std::move(encoded->bytes);
        }
        break;
    }
    case AttributeType::Boolean:
        stored.isInteger = true;
        stored.integer = std::get<bool>(value) ? 1 : 0;
        break;
    case AttributeType::Integer64:
        stored.isInteger = true;
        stored.integer = std::get<std::int64_t>(value);
        break;
    case AttributeType::Date:
        stored.isInteger = true;
        stored.integer = std::get<Date>(value).time_since_epoch().count();
        break;
    case AttributeType::String:
        stored.isText = true;
        stored.text = std::get<std::string>(value);
        break;
    case AttributeType::Binary: {
        const auto& bytes = std::get<Bytes>(value);
        if (!attribute.allowsExternalStorage) {
            stored.blob = bytes;
        } else if (writeExternal && bytes.size() > externalThreshold) {
            const std::string reference = writeExternal(bytes);
            stored.blob.push_back(externalTag);
            stored.blob.insert(stored.blob.end(), reference.begin(), reference.end());
        } else {
            stored.blob.reserve(bytes.size() + 1);
            stored.blob.push_back(inlineTag);
            stored.blob.insert(stored.blob.end(), bytes.begin(), bytes.end());
        }
        break;
    }
    }
    return stored;
}

void bindStored(Statement& statement, int index, const StoredBlob& stored) {
    if (stored.isNull) {
        statement.bindNull(index);
    } else if (stored.isInteger) {
        statement.bindInt(index, stored.integer);
    } else if (stored.isText) {
        statement.bindText(index, stored.text);
    } else {
        statement.bindBlob(index, stored.blob.data(), stored.blob.size());
    }
}

void checkStorable(const EntityDescription& entity, const AttributeDescription& attribute, const Value& value) {
    if (!attribute.optional && isNull(value)) {
        throw StoreError(StoreError::Kind::validation,
                         attribute.name + " of " + entity.name + " is required and has no value.", 0, {entity.name});
    }
    if (const auto* list = std::get_if<StringList>(&value);
        list && !list->empty() && !StringArrayTransformer::fitsStoredForm(*list)) {
        throw StoreError(StoreError::Kind::validation,
                         attribute.name + " of " + entity.name + " holds more texts than the store keeps.", 0,
                         {entity.name});
    }
}

bool markOversizedReceivedList(const EntityDescription& entity, const AttributeDescription& attribute, Value& value) {
    const auto* list = std::get_if<StringList>(&value);
    if (list == nullptr || list->empty() || StringArrayTransformer::fitsStoredForm(*list)) {
        return false;
    }
    storeLogger("persistence")
        ->warn("{} of a received {} exceeds the stored list limits; kept as the invalid-list marker", attribute.name,
               entity.name);
    value = StringArrayTransformer::invalidStringArraySentinel();
    return true;
}

bool matchesType(const AttributeDescription& attribute, const Value& value) {
    switch (attribute.type) {
    case AttributeType::Uuid: return std::holds_alternative<Uuid>(value) || isNull(value);
    case AttributeType::StringArray: return std::holds_alternative<StringList>(value) || isNull(value);
    case AttributeType::Boolean: return std::holds_alternative<bool>(value) || isNull(value);
    case AttributeType::String: return std::holds_alternative<std::string>(value) || isNull(value);
    case AttributeType::Integer64: return std::holds_alternative<std::int64_t>(value) || isNull(value);
    case AttributeType::Date: return std::holds_alternative<Date>(value) || isNull(value);
    case AttributeType::Binary: return std::holds_alternative<Bytes>(value) || isNull(value);
    }
    return false;
}

} // namespace varek::store::rowcodec
