#include "varek/store/persistence/PostLoadPasses.h"

#include "varek/foundation/SecureAtomicFileWriter.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/SqliteConnection.h"
#include "varek/store/StoreLog.h"
#include "varek/store/persistence/CoreDataModel.h"
#include "varek/store/persistence/PersistenceController.h"
#include "varek/store/persistence/PersistentStoreMigrationError.h"
#include "varek/store/persistence/StagedStoreMigration.h"

#include <algorithm>
#include <set>
#include <sys/syscall.h>
#include <unistd.h>

namespace varek::store {

namespace fs = std::filesystem;

namespace {

auto passLog() { return storeLogger("persistence"); }

bool isEmptyText(ManagedObject& object, std::string_view key) {
    const Value& value = object.value(key);
    return isNull(value) || (std::holds_alternative<std::string>(value) && std::get<std::string>(value).empty());
}

bool isEmptyList(ManagedObject& object, std::string_view key) {
    const Value& value = object.value(key);
    return isNull(value) || (std::holds_alternative<StringList>(value) && std::get<StringList>(value).empty());
}

bool isAbsent(ManagedObject& object, std::string_view key) { return isNull(object.value(key)); }

bool allAbsent(ManagedObject& object, std::initializer_list<std::string_view> keys) {
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return isAbsent(object, key); });
}

bool allEmptyLists(ManagedObject& object, std::initializer_list<std::string_view> keys) {
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return isEmptyList(object, key); });
}

bool isTemporaryName(const std::string& name) {
    return (name.starts_with(foundation::SecureAtomicFileWriter::temporaryPrefix) && name.ends_with(".tmp")) ||
           name.starts_with(StagedStoreMigration::stagingPrefix) ||
           name.starts_with(StagedStoreMigration::restorePrefix);
}

// The external files the rows refer to: a stored value of an attribute that
// allows external storage is the tag byte 2 and the file's 36-character id.
std::set<std::string> referencedExternalFiles(SqliteConnection& connection, const Model& model) {
    std::set<std::string> referenced;
    for (const auto& entity : model.entities()) {
        for (const auto& attribute : entity->attributes) {
            if (!attribute.allowsExternalStorage) {
                continue;
            }
            const std::string column = quoteIdentifier(attribute.name);
            // length() of a blob is read from its header: large inline values
            // are not loaded.
            auto rows =
                connection.prepareOnce("SELECT substr(" + column + ", 2) FROM " + quoteIdentifier(entity->name) +
                                       " WHERE length(" + column + ") = 37 AND substr(" + column + ", 1, 1) = x'02'");
            while (rows->step()) {
                const Bytes id = rows->columnBlob(0);
                referenced.emplace(id.begin(), id.end());
            }
        }
    }
    return referenced;
}

} // namespace

bool isMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

PostLoadPasses::UuidBackfillOutcome PostLoadPasses::backfillMissingUUIDs(PersistentStore& store) {
    UuidBackfillOutcome outcome;
    auto context = store.newContext(ContextOptions("uuid-backfill", std::nullopt, MergePolicy::error, false));
    bool savedBatch = false;
    for (const auto& name : CoreDataModel::uuidBackfillEntityNames()) {
        const EntityDescription* entity = store.model().entity(name);
        const AttributeDescription* id = entity != nullptr ? entity->attribute("id") : nullptr;
        if (id == nullptr || id->type != AttributeType::Uuid) {
            passLog()->error("UUID backfill schema mismatch for entity: {}", name);
            outcome.mismatched.push_back(name);
            continue;
        }
        FetchRequest request(name, Predicate::isNil("id"));
        request.limit = uuidBackfillBatchSize;
        request.batchSize = uuidBackfillBatchSize;
        std::int64_t total = 0;
        try {
            for (;;) {
                auto batch = context->fetch(request);
                if (batch.empty()) {
                    break;
                }
                for (auto* object : batch) {
                    object->set("id", Uuid::random());
                }
                context->save();
                total += static_cast<std::int64_t>(batch.size());
                savedBatch = true;
                context->reset();
            }
        } catch (const std::exception&) {
            context->rollback();
            context->reset();
            passLog()->error("Failed to backfill UUIDs for entity {}", name);
            outcome.failed.push_back(name);
        }
        if (total > 0) {
            // At error level: rows without an id mean something once wrote
            // around the store's rules, and that should stand out.
            passLog()->error("Backfilled {} missing UUIDs for entity {}", total, name);
            outcome.backfilled[name] = total;
        }
    }
    if (savedBatch) {
        passLog()->info("UUID backfill completed");
    }
    return outcome;
}

PostLoadPasses::LeftoverFilesOutcome PostLoadPasses::removeLeftoverStoreFiles(PersistentStore& store) {
    LeftoverFilesOutcome outcome;
    if (store.options().inMemory) {
        return outcome;
    }
    auto removeItem = [](const fs::path& item) {
        std::error_code error;
        fs::remove_all(item, error); // a link goes, never what it points to
        return !error;
    };
    try {
        for (const auto& entry : fs::directory_iterator(store.options().path.parent_path())) {
            if (isTemporaryName(entry.path().filename().string()) && removeItem(entry.path())) {
                ++outcome.temporaryItems;
            }
        }
        const fs::path external = store.externalDataDirectory();
        std::error_code missing;
        if (fs::is_directory(fs::symlink_status(external, missing))) {
            auto connection = store.openConnection();
            connection->execute("BEGIN IMMEDIATE");
            try {
                std::vector<fs::path> values;
                for (const auto& entry : fs::directory_iterator(external)) {
                    const std::string name = entry.path().filename().string();
                    if (isTemporaryName(name)) {
                        outcome.temporaryItems += removeItem(entry.path()) ? 1 : 0;
                    } else if (Uuid::parse(name) && entry.symlink_status().type() == fs::file_type::regular) {
                        values.push_back(entry.path());
                    }
                }
                if (!values.empty()) {
                    const auto referenced = referencedExternalFiles(*connection, store.model());
                    for (const auto& value : values) {
                        if (!referenced.contains(value.filename().string()) && removeItem(value)) {
                            ++outcome.orphanedExternalFiles;
                        }
                    }
                }
                connection->execute("COMMIT");
            } catch (...) {
                connection->execute("ROLLBACK");
                throw;
            }
        }
    } catch (const std::exception& error) {
        passLog()->error("Could not clear leftover store files: {}", error.what());
    }
    if (outcome.orphanedExternalFiles > 0 || outcome.temporaryItems > 0) {
        passLog()->info("Removed {} orphaned external values and {} temporary items", outcome.orphanedExternalFiles,
                    outcome.temporaryItems);
    }
    return outcome;
}

bool PostLoadPasses::hasClearedLegacyDraftColumns(ManagedObject& message) {
    return isEmptyText(message, "subject") && allEmptyLists(message, {"toAddresses", "ccAddresses", "bccAddresses"}) &&
           allAbsent(message, {"textBody", "htmlBody"}) && isEmptyText(message, "snippet") &&
           isAbsent(message, "inReplyTo") && isEmptyList(message, "references") && isAbsent(message, "threadId");
}

bool PostLoadPasses::hasClearedLegacyPayloadColumns(ManagedObject& item) {
    return isAbsent(item, "senderIdentityID") && isEmptyText(item, "subject") && isEmptyText(item, "body") &&
           !item.boolean("isHTML") && isAbsent(item, "composeFormatRaw") &&
           allEmptyLists(item, {"toAddresses", "ccAddresses", "bccAddresses"}) && isAbsent(item, "inReplyTo") &&
           isEmptyList(item, "references") &&
           allAbsent(item, {"encryptionModeRaw", "shouldSignRaw", "encryptAttachmentsRaw", "signAttachmentsRaw",
                            "includeSignatureRaw", "attachmentsJSON", "preparedCryptoPlanData", "preparedMessageData",
                            "preparedEnvelopeSender", "preparedEnvelopeRecipientsJSON", "preparedPlainBody",
                            "preparedEncryptionModeRaw", "preparedMethodRaw", "preparedIsSignedRaw", "preparedAt"});
}

void PostLoadPasses::checkpointProtectedStore(const fs::path& storeLocation, const PersistentContainer& container) {
    auto& view = *container.viewContext;
    if (view.hasChanges()) {
        throw PersistentStoreMigrationError::verificationFailed(
            "unsaved changes remained before the protected store checkpoint");
    }
    view.reset();
    const auto& store = container.store;
    std::error_code ignored;
    if (store == nullptr || store->options().inMemory ||
        fs::weakly_canonical(store->options().path, ignored) != fs::weakly_canonical(storeLocation, ignored)) {
        throw PersistentStoreMigrationError::verificationFailed("the protected store was not loaded");
    }
    try {
        store->checkpoint();
    } catch (const std::exception& error) {
        throw PersistentStoreMigrationError::verificationFailed(
            std::string("the protected store could not be reopened: ") + error.what());
    }
}

} // namespace varek::store
