#pragma once
// Deleting rows with the model's delete rules carried out in SQL, level by
// level (private to the store). The rows to delete are collected in a
// temporary table of the connection: the roots, then each level's cascades
// found through the reference indexes; no related row is read beyond its
// key (and, for attributes that may live in files, the short file reference).
// Runs inside the caller's transaction.

#include "varek/store/SaveNotice.h"
#include "varek/store/Schema.h"

#include <filesystem>
#include <string>
#include <vector>

namespace varek::store {

class SqliteConnection;

class SqlCascade {
public:
    SqlCascade(SqliteConnection& connection, const Model& model, std::filesystem::path externalDirectory);

    void addRoots(const EntityDescription& entity, const std::vector<std::int64_t>& keys);
    // Roots chosen by a query whose only column is the row key.
    void addRootsSelected(const EntityDescription& entity, const std::string& keySelect,
                          const std::vector<Value>& parameters);
    // Follows the cascade rules level by level until no new row is reached.
    void expand();
    // Deletes every collected row; the files of their external values are
    // listed in externalFiles(), to be removed once the transaction commits.
    void deleteRows();
    // Clears references to the deleted rows that the delete rules nullify,
    // in rows that remain (call after the caller's own updates, so rows it
    // wrote itself are not touched twice).
    void nullify();

    const std::vector<ObjectId>& deleted() const { return deleted_; }
    std::vector<SaveNotice::BulkUpdate>& nullified() { return nullified_; }
    const std::vector<std::filesystem::path>& externalFiles() const { return externalFiles_; }

private:
    int entityIndex(const EntityDescription& entity) const;
    std::vector<int> entitiesAt(int level);

    SqliteConnection& connection_;
    const Model& model_;
    std::filesystem::path externalDirectory_;
    std::vector<int> doomedEntities_;
    std::vector<ObjectId> deleted_;
    std::vector<SaveNotice::BulkUpdate> nullified_;
    std::vector<std::filesystem::path> externalFiles_;
};

} // namespace varek::store
