#pragma once
// How attribute values are kept in columns (private to the store):
//   Uuid        16-byte blob        Boolean   0/1
//   String      text                Integer64 integer
//   Date        integer, microseconds since the Unix epoch
//   StringArray blob, the StringArrayTransformer's JSON
//   Binary      blob; when the attribute allows external storage, a tag byte
//               first: 1 = the value follows, 2 = the value lives in the file
//               named by the 36-character id that follows.

#include "varek/store/Schema.h"
#include "varek/store/SqliteConnection.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace varek::store {

class PersistentStore;

namespace rowcodec {

inline constexpr std::uint8_t inlineTag = 1;
inline constexpr std::uint8_t externalTag = 2;
// The largest external value read back (1 GiB); a bigger file is refused rather than exhausting memory.
inline constexpr std::int64_t maximumExternalBytes = std::int64_t{1} << 30;

// "_pk", "_opt", the attributes, then the stored relationships, quoted and
// prefixed with `alias` ("t0.").
std::string selectList(const EntityDescription& entity, const std::string& alias);
// Number of columns of selectList.
int columnCount(const EntityDescription& entity);
std::string columnType(AttributeType type);

// Reads the attribute at `column`. External values are read from `externalDirectory`.
Value readAttribute(const Statement& statement, int column, const AttributeDescription& attribute,
                    const std::filesystem::path& externalDirectory);
// The stored form of a value for binding. External values are written
// through `writeExternal`, which returns the file's id text.
struct StoredBlob {
    bool isNull = false;
    bool isInteger = false;
    std::int64_t integer = 0;
    bool isText = false;
    std::string text;
    Bytes blob;
};
StoredBlob storedForm(const AttributeDescription& attribute, const Value& value,
                      const std::function<std::string(const Bytes&)>& writeExternal, std::size_t externalThreshold);
void bindStored(Statement& statement, int index, const StoredBlob& stored);
// Writes a value into a new file of `directory` (owner-only, atomically),
// appends its path to `written` and returns the id text that refers to it.
std::string writeExternalValue(const std::filesystem::path& directory, const Bytes& bytes,
                               std::vector<std::filesystem::path>& written);
// The external file id a stored blob refers to, if any.
std::optional<std::string> externalReference(const Bytes& stored);

// Throws StoreError validation for a required value that is missing, or a
// list the stored form would replace by the invalid-list marker (so
// recipients or references are never lost silently).
void checkStorable(const EntityDescription& entity, const AttributeDescription& attribute, const Value& value);
// For received content (sync, import): a non-empty list over the stored
// limits is replaced by the invalid-list marker, with a warning, so one
// message cannot make a whole synced page unsaveable. Whether it replaced.
bool markOversizedReceivedList(const EntityDescription& entity, const AttributeDescription& attribute, Value& value);

// Whether `value` is of the kind `attribute` holds (or absent).
bool matchesType(const AttributeDescription& attribute, const Value& value);

} // namespace rowcodec
} // namespace varek::store
