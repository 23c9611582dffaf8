#include "varek/store/persistence/LegacyFileReferenceMigration.h"

#include "varek/store/ObjectContext.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/SecureLocalFileStore.h"
#include "varek/store/StoreLog.h"

#include <algorithm>
#include <array>

namespace varek::store {

namespace fs = std::filesystem;
using Error = LegacyFileReferenceMigrationError;

namespace {

constexpr std::array<std::string_view, 3> relocatablePrefixes = {"varek/", "com.tl7-kobalt.varek/", "OpenPGP/"};

PersistentStore& requireStore(PersistentStore* store) {
    if (store == nullptr) {
        throw Error(Error::Case::persistentStoreUnavailable);
    }
    return *store;
}

void requireStableIdentifiers(ObjectContext& context, const std::string& entity) {
    FetchRequest request(entity, Predicate::isNil("id"));
    request.limit = 1;
    request.includesPendingChanges = false;
    if (!context.fetchIds(request).empty()) {
        throw Error(Error::Case::missingStableIdentifier, entity);
    }
}

// Walks the saved rows of `entity` in pages ordered by id, continuing after
// the last id seen, so rows inserted or changed meanwhile never shift a page.
void forEachPage(ObjectContext& context, const std::string& entity, std::size_t pageSize, std::int64_t& pageCount,
                 LegacyFileReferenceMigrationMetrics& metrics, const std::function<void(ManagedObject&)>& each,
                 const std::function<void()>& afterPage) {
    requireStableIdentifiers(context, entity);
    std::optional<Uuid> cursor;
    for (;;) {
        FetchRequest request(
            entity, cursor ? Predicate::compare("id", Predicate::Op::greater, *cursor) : Predicate::notNil("id"),
            {{"id"}});
        request.limit = pageSize;
        request.batchSize = pageSize;
        request.includesPendingChanges = false;
        const auto ids = context.fetchIds(request);
        if (ids.empty()) {
            return;
        }
        ++pageCount;
        metrics.maximumFetchedObjectIDCount =
            std::max(metrics.maximumFetchedObjectIDCount, static_cast<std::int64_t>(ids.size()));
        const std::optional<Uuid> before = cursor;
        for (const auto& id : ids) {
            auto& object = context.existingObject(id);
            const Value& value = object.value("id");
            if (object.entity().name != entity || !std::holds_alternative<Uuid>(value)) {
                throw Error(Error::Case::missingStableIdentifier, entity);
            }
            cursor = std::get<Uuid>(value);
            each(object);
        }
        if (!cursor || cursor == before) {
            throw Error(Error::Case::missingStableIdentifier, entity);
        }
        if (afterPage) {
            afterPage();
        }
    }
}

void noteRegistered(ObjectContext& context, LegacyFileReferenceMigrationMetrics& metrics) {
    metrics.maximumRegisteredObjectCount =
        std::max(metrics.maximumRegisteredObjectCount, static_cast<std::int64_t>(context.registeredObjectCount()));
}

} // namespace

LegacyFileReferenceMigrationError::LegacyFileReferenceMigrationError(Case kind, std::string entityName)
    : std::runtime_error(kind == Case::missingStableIdentifier ? "A stored row has no stable identifier: " + entityName
                         : kind == Case::invalidPageSize       ? std::string("The page size is not usable.")
                         : kind == Case::persistentStoreUnavailable
                             ? std::string("The persistent store is not available.")
                             : std::string("The completion marker could not be written.")),
      case_(kind), entityName_(std::move(entityName)) {}

std::optional<std::string> LegacyFileReferenceMigration::relocatedLegacyFilePath(const std::string& storedPath,
                                                                                 const fs::path& root) {
    std::error_code error;
    if (storedPath.empty() || fs::exists(storedPath, error)) {
        return std::nullopt;
    }
    const auto marker = storedPath.find(legacyDataMarker);
    if (marker == std::string::npos) {
        return std::nullopt;
    }
    const std::string relative = storedPath.substr(marker + legacyDataMarker.size());
    const auto prefix = std::find_if(relocatablePrefixes.begin(), relocatablePrefixes.end(),
                                     [&](std::string_view p) { return relative.starts_with(p); });
    if (prefix == relocatablePrefixes.end()) {
        return std::nullopt;
    }
    std::size_t start = 0;
    for (;;) {
        const auto end = relative.find('/', start);
        const std::string_view piece = std::string_view(relative).substr(start, end - start);
        if (piece == "." || piece == "..") {
            return std::nullopt;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    const fs::path candidate = (root / relative).lexically_normal();
    const fs::path allowed = root / std::string(prefix->substr(0, prefix->size() - 1));
    if (!isFileURLContained(candidate, allowed)) {
        return std::nullopt;
    }
    const auto status = fs::symlink_status(candidate, error);
    if (error || status.type() != fs::file_type::regular) {
        return std::nullopt;
    }
    return candidate.string();
}

bool LegacyFileReferenceMigration::readCompletionMarker(PersistentStore* store) {
    const auto metadata = requireStore(store).metadata();
    const auto found = metadata.find(std::string(markerKey));
    return found != metadata.end() && found->is_boolean() && found->get<bool>();
}

void LegacyFileReferenceMigration::writeCompletionMarker(PersistentStore* store, ObjectContext& context) {
    auto& target = requireStore(store);
    const auto snapshot = target.metadata();
    auto marked = snapshot;
    marked[std::string(markerKey)] = true;
    target.setMetadata(marked);
    try {
        if (context.hasChanges()) {
            context.save();
        }
    } catch (...) {
        target.setMetadata(snapshot);
        throw;
    }
    if (!readCompletionMarker(store)) {
        throw Error(Error::Case::completionMarkerWriteFailed);
    }
}

void LegacyFileReferenceMigration::migrateAttachments(ObjectContext& context, const fs::path& root, std::size_t size,
                                                      LegacyFileReferenceMigrationMetrics& metrics) {
    forEachPage(
        context, "Attachment", size, metrics.attachmentPageCount, metrics,
        [&](ManagedObject& attachment) {
            ++metrics.inspectedAttachmentCount;
            const auto path = attachment.optionalString("localPath");
            if (!path) {
                return;
            }
            if (auto moved = relocatedLegacyFilePath(*path, root)) {
                attachment.set("localPath", *moved);
                ++metrics.updatedAttachmentCount;
            }
        },
        [&] {
            noteRegistered(context, metrics);
            if (context.hasChanges()) {
                context.save();
            }
            context.reset();
        });
}

void LegacyFileReferenceMigration::migrateOutbox(ObjectContext& context, const fs::path& root, std::size_t size,
                                                 const OutboxItemMigration& outbox,
                                                 LegacyFileReferenceMigrationMetrics& metrics) {
    const Relocate relocate = [&root](const std::string& path) { return relocatedLegacyFilePath(path, root); };
    // Items are reset one by one, so the page's ids are collected first.
    forEachPage(context, "OutboxItem", size, metrics.outboxPageCount, metrics,
                [&](ManagedObject& item) {
                    ++metrics.inspectedOutboxCount;
                    if (outbox && outbox(item, relocate)) {
                        ++metrics.updatedOutboxCount;
                        context.save();
                    }
                    noteRegistered(context, metrics);
                    context.reset();
                },
                {});
}

LegacyFileReferenceMigration::Outcome LegacyFileReferenceMigration::run(ObjectContext& context, PersistentStore& store,
                                                                        const fs::path& root, std::size_t size,
                                                                        const OutboxItemMigration& outbox,
                                                                        const std::function<void()>& hook) {
    context.setName("legacy-file-reference-migration");
    context.setMergePolicy(MergePolicy::error);
    try {
        if (size == 0) {
            throw Error(Error::Case::invalidPageSize);
        }
        if (readCompletionMarker(&store)) {
            return LegacyFileReferenceMigrationMetrics{};
        }
        LegacyFileReferenceMigrationMetrics metrics;
        migrateAttachments(context, root, size, metrics);
        migrateOutbox(context, root, size, outbox, metrics);
        if (hook) {
            hook();
        }
        writeCompletionMarker(&store, context);
        metrics.didRun = true;
        return metrics;
    } catch (...) {
        context.rollback();
        context.reset();
        return std::current_exception();
    }
}

void LegacyFileReferenceMigration::report(const Outcome& outcome) {
    auto log = storeLogger("persistence");
    if (std::holds_alternative<std::exception_ptr>(outcome)) {
        log->error("Legacy file-reference migration did not complete; it will retry on the next launch");
        return;
    }
    const auto& metrics = std::get<LegacyFileReferenceMigrationMetrics>(outcome);
    if (metrics.didRun) {
        log->info("Legacy file-reference migration completed; updated {} attachment rows and {} Outbox rows",
                  metrics.updatedAttachmentCount, metrics.updatedOutboxCount);
    }
}

} // namespace varek::store
