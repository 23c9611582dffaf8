#include "varek/viewmodels/StoreChangeFeed.h"

#include "varek/store/ObjectContext.h"
#include "varek/store/PersistentStore.h"

namespace varek::viewmodels {

std::set<std::string> changedEntityNames(const store::SaveNotice& notice) {
    std::set<std::string> names;
    const auto add = [&](const store::ObjectId& id) {
        if (id.entity) names.insert(id.entity->name);
    };
    for (const auto& id : notice.inserted)
        add(id);
    for (const auto& update : notice.updated)
        add(update.id);
    for (const auto& id : notice.deleted)
        add(id);
    for (const auto& bulk : notice.bulkUpdated)
        if (bulk.entity) names.insert(bulk.entity->name);
    return names;
}

StoreChangeFeed::StoreChangeFeed(std::shared_ptr<store::ObjectContext> viewContext, asio::any_io_executor mainExecutor)
    : viewContext_(std::move(viewContext)), mainExecutor_(std::move(mainExecutor)) {
    // Holds no object, so a merge costs a look-up per changed row.
    observer_ = viewContext_->store().newContext(store::ContextOptions("store-change-feed", mainExecutor_));
    observer_->setMergeObserver([this](const store::SaveNotice& notice) { collect(changedEntityNames(notice)); });
}

StoreChangeFeed::~StoreChangeFeed() {
    *alive_ = false;
    observer_->setMergeObserver(nullptr);
}

void StoreChangeFeed::collect(const std::set<std::string>& entities) {
    pending_.insert(entities.begin(), entities.end());
    if (scheduled_) return;
    scheduled_ = true;
    asio::post(mainExecutor_, [this, alive = alive_] {
        if (*alive) deliver();
    });
}

void StoreChangeFeed::deliver() {
    scheduled_ = false;
    auto entities = std::exchange(pending_, {});
    // Readers look at the main context: it takes the burst in first.
    viewContext_->processPendingMerges();
    for (const auto& listener : listeners_)
        listener(entities);
}

} // namespace varek::viewmodels
