#include "varek/model/activity/RedactedActivityStore.h"

#include "varek/foundation/Log.h"
#include "varek/store/Predicate.h"

namespace varek::model {
namespace {

store::FetchRequest newestFirst() {
    return store::FetchRequest(std::string(RedactedActivity::entityName), std::nullopt,
                               {{"occurredAt", false}, {"id", false}});
}

} // namespace

RedactedActivityStore::RedactedActivityStore(std::shared_ptr<store::ObjectContext> context,
                                             std::size_t maximumEntryCount)
    : context_(std::move(context)), maximumEntryCount_(maximumEntryCount) {}

std::vector<RedactedActivitySnapshot>
RedactedActivityStore::recentEntries(int limit, const std::optional<store::Uuid>& accountID) {
    if (limit < 1) return {};
    store::FetchRequest request = newestFirst();
    request.limit = static_cast<std::size_t>(limit);
    if (accountID) request.predicate = store::Predicate::equal("accountID", *accountID);
    std::vector<RedactedActivitySnapshot> entries;
    for (store::ManagedObject* object : context_->fetch(request))
        entries.push_back(RedactedActivity(*object).snapshot());
    return entries;
}

void RedactedActivityStore::purge() {
    store::FetchRequest request = newestFirst();
    request.offset = maximumEntryCount_;
    for (store::ManagedObject* object : context_->fetch(request))
        context_->deleteObject(*object);
}

void RedactedActivityStore::record(store::Date occurredAt, std::optional<store::Uuid> accountID,
                                   MailActivityCategory category, MailActivityOutcome outcome, MailActivityCode code) {
    RedactedActivity::insert(*context_, occurredAt, accountID, category, outcome, code);
    try {
        purge();
        context_->save();
    } catch (const std::exception& error) {
        foundation::Log::category("activity")
            ->error("Could not persist a redacted mail activity entry: {}", error.what());
    }
}

} // namespace varek::model
