#include "varek/model/startup/StartupPasses.h"

#include "varek/model/compose/LocalDraftProtection.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/LocalArchiveStorage.h"
#include "varek/model/entities/MailboxType.h"
#include "varek/model/outbox/OutboxItem.h"
#include "varek/model/rules/SmartFolder.h"
#include "varek/model/startup/PostLoadMaintenance.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/StoreLog.h"
#include "varek/store/persistence/PersistenceController.h"
#include "varek/store/persistence/PostLoadPasses.h"
#include "varek/store/persistence/ProtectedPayloadError.h"
#include "varek/store/persistence/StagedStoreMigration.h"

#include <algorithm>
#include <set>

namespace varek::model {

namespace fs = std::filesystem;
using store::FetchRequest;
using store::ManagedObject;
using store::PostLoadPasses;
using store::Predicate;
using store::ProtectedLocalDraftPayloadError;
using store::ProtectedMessagePayloadError;

namespace {

auto log() { return store::storeLogger("persistence"); }

} // namespace

StartupPasses::IdentitySeedingOutcome StartupPasses::seedDefaultSenderIdentities(store::ObjectContext& viewContext) {
    IdentitySeedingOutcome outcome;
    try {
        for (auto* account : viewContext.fetch(FetchRequest("EmailAccount"))) {
            auto identities = account->toMany("identities");
            if (identities.empty()) {
                auto& identity = viewContext.insert("EmailIdentity");
                identity.set("id", store::Uuid::random());
                identity.set("displayName", account->value("displayName"));
                identity.set("emailAddress", account->value("emailAddress"));
                identity.set("signature", account->value("signature"));
                identity.set("pgpKeyId", account->value("pgpKeyId"));
                identity.set("smimeCertId", account->value("smimeCertId"));
                identity.set("isDefault", true);
                identity.set("sortOrder", std::int64_t{0});
                account->addToMany("identities", identity);
                ++outcome.seeded;
                identities = account->toMany("identities");
            }
            std::stable_sort(identities.begin(), identities.end(), [](ManagedObject* a, ManagedObject* b) {
                return a->integer("sortOrder") < b->integer("sortOrder");
            });
            bool ordered = true;
            int defaults = 0;
            for (std::size_t i = 0; i < identities.size(); ++i) {
                ordered = ordered && identities[i]->integer("sortOrder") == static_cast<std::int64_t>(i);
                defaults += identities[i]->boolean("isDefault") ? 1 : 0;
            }
            if (!ordered || defaults != 1) {
                EmailAccount(*account).normalizeIdentities();
                ++outcome.normalized;
            }
        }
        if (viewContext.hasChanges()) {
            viewContext.save();
        }
    } catch (const std::exception& error) {
        viewContext.rollback();
        log()->error("Failed to seed sender identities: {}", error.what());
        return IdentitySeedingOutcome{.seeded = 0, .normalized = 0, .failed = true};
    }
    if (outcome.seeded > 0) {
        log()->info("Seeded default sender identities for {} accounts", outcome.seeded);
    }
    if (outcome.normalized > 0) {
        log()->info("Normalized sender identities for {} accounts", outcome.normalized);
    }
    return outcome;
}

void StartupPasses::migrateSensitivePayloads(const store::PersistentContainer& container, const fs::path& storeLocation,
                                             const std::optional<fs::path>& migrationBackup) {
    if (!store::isMainThread()) {
        throw ProtectedLocalDraftPayloadError(ProtectedLocalDraftPayloadError::Case::migrationRequiresMainThread);
    }
    auto& view = *container.viewContext;
    const int drafts = protectLegacyDrafts(view);
    if (drafts > 0) {
        log()->info("Protected {} legacy local drafts", drafts);
    }
    const int outbox = OutboxItem::protectLegacyOutboxPayloads(view);
    if (outbox > 0) {
        log()->info("Protected {} legacy Outbox payloads", outbox);
    }
    const bool retained = store::StagedStoreMigration::hasRetainedMigrationBackups(storeLocation);
    if (drafts == 0 && outbox == 0 && !migrationBackup && !retained) {
        return;
    }
    PostLoadPasses::checkpointProtectedStore(storeLocation, container);
    store::PersistenceController::hardenStorePermissionsLogging(storeLocation);
    verifyProtectedPayloads(view);
    const int retired = store::StagedStoreMigration::retireVerifiedMigrationBackups(storeLocation, migrationBackup);
    if (retired > 0) {
        log()->info("Retired {} verified migration backups", retired);
    }
}

void StartupPasses::verifyProtectedPayloads(store::ObjectContext& viewContext) {
    if (!store::isMainThread()) {
        throw ProtectedLocalDraftPayloadError(ProtectedLocalDraftPayloadError::Case::migrationRequiresMainThread);
    }
    const auto drafts = viewContext.fetch(
        FetchRequest("Message", Predicate::equal("isDraft", true) &&
                                    Predicate::compare("uid", Predicate::Op::lessOrEqual, std::int64_t{0})));
    for (auto* message : drafts) {
        auto* mailbox = message->toOne("mailbox");
        if (mailbox == nullptr || mailbox->string("specialUseRaw") != rawValue(MailboxType::drafts)) {
            continue;
        }
        if (store::isNull(message->value("protectedLocalDraftPayloadData")) ||
            !PostLoadPasses::hasClearedLegacyDraftColumns(*message)) {
            throw ProtectedLocalDraftPayloadError(ProtectedLocalDraftPayloadError::Case::verificationFailed);
        }
        (void)decodeProtectedLocalDraftPayload(Message(*message));
    }
    for (auto* item : viewContext.fetch(FetchRequest("OutboxItem"))) {
        if (store::isNull(item->value("protectedPayloadData")) ||
            !PostLoadPasses::hasClearedLegacyPayloadColumns(*item)) {
            throw ProtectedMessagePayloadError(ProtectedMessagePayloadError::Case::verificationFailed);
        }
        (void)OutboxItem(*item).decodeProtectedPayload();
    }
}

bool StartupPasses::seedDefaultSmartFolders(store::ObjectContext& viewContext) {
    FetchRequest request("SmartFolder");
    request.limit = 1;
    std::int64_t existing = 0;
    try {
        existing = viewContext.count(request);
    } catch (const std::exception&) {
        existing = 0; // an unreadable count seeds; a duplicate built-in folder is
                      // the lesser harm
    }
    if (existing > 0) {
        return false;
    }
    try {
        const auto folders = SmartFolder::insertDefaultSmartFolders(viewContext);
        for (std::size_t i = 0; i < folders.size(); ++i) {
            folders[i].object().set("sortOrder", static_cast<std::int64_t>(i));
        }
        viewContext.save();
    } catch (const std::exception& error) {
        log()->error("Failed to seed smart folders: {}", error.what());
        return false;
    }
    log()->info("Seeded default smart folders");
    return true;
}

void StartupPasses::inspectLocalArchiveOwnership(store::PersistentStore& store, PostLoadMaintenance& maintenance) {
    std::set<store::Uuid> accountIds;
    try {
        auto context = store.newContext(store::ContextOptions("", std::nullopt, store::MergePolicy::error, false));
        for (auto* account : context->fetch(FetchRequest("EmailAccount"))) {
            if (auto id = account->value("id"); std::holds_alternative<store::Uuid>(id)) {
                accountIds.insert(std::get<store::Uuid>(id));
            }
        }
    } catch (const std::exception& error) {
        log()->error("Could not inspect local archive ownership: {}", error.what());
        return;
    }
    maintenance.start("Orphaned archive storage quarantine",
                      [accountIds] { LocalArchiveStorage::quarantineOrphanedArchiveStorage(accountIds); });
}

} // namespace varek::model
