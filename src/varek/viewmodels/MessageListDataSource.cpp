#include "varek/viewmodels/MessageListDataSource.h"

#include "varek/foundation/Log.h"
#include "varek/foundation/PerformanceSignposts.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/PersistentStore.h"
#include "varek/viewmodels/ErrorDescription.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace varek::viewmodels {

namespace {

constexpr std::array<std::string_view, 6> listedEntities{"Message",    "Mailbox",          "EmailAccount",
                                                         "Attachment", "SenderPreference", "ThreadPreference"};

// Keys a sync writes on every pass without changing what a list shows.
constexpr std::array<std::string_view, 8> mailboxBookkeepingKeys{"messageCount",  "unreadCount",     "lastSyncDate",
                                                                 "lastSyncError", "lastSyncErrorAt", "uidValidity",
                                                                 "uidNext",       "backfillUpperUID"};
constexpr std::array<std::string_view, 2> accountBookkeepingKeys{"lastSyncDate", "syncError"};

bool isListedEntity(std::string_view name) {
    return std::find(listedEntities.begin(), listedEntities.end(), name) != listedEntities.end();
}

bool isListedEntity(const store::ObjectId& id) { return id.entity && isListedEntity(id.entity->name); }

template <std::size_t N>
bool onlyBookkeeping(const std::vector<std::string>& changedKeys, const std::array<std::string_view, N>& keys) {
    return std::all_of(changedKeys.begin(), changedKeys.end(),
                       [&](const std::string& key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); });
}

std::shared_ptr<spdlog::logger> listLog() { return foundation::Log::category("message-list-data"); }

} // namespace

// The querying side: a context of its own, used by one pool thread at a time
// through the strand, so a fetch never waits for or blocks the main thread.
struct MessageListDataSource::Worker {
    std::shared_ptr<store::PersistentStore> store;
    asio::strand<asio::any_io_executor> strand;
    std::shared_ptr<store::ObjectContext> context;

    store::ObjectContext& queryContext() {
        if (!context) {
            context = store->newContext(
                store::ContextOptions("message-list-data", std::nullopt, store::MergePolicy::error, false));
        }
        return *context;
    }
};

struct MessageListDataSource::Answer {
    std::uint64_t generation = 0;
    bool replace = true;
    std::size_t limit = 0;
    std::vector<store::ObjectId> rows;
    std::exception_ptr failure;
};

MessageListDataSource::FetchFunction MessageListDataSource::defaultFetch() {
    return [](store::ObjectContext& context, const store::FetchRequest& request) { return context.fetchIds(request); };
}

MessageListDataSource::MessageListDataSource(FetchFunction fetchMessages, asio::any_io_executor blockingExecutor,
                                             asio::any_io_executor mainExecutor)
    : fetchMessages_(std::move(fetchMessages)),
      worker_(std::make_shared<Worker>(Worker{nullptr, asio::make_strand(std::move(blockingExecutor)), nullptr})),
      mainExecutor_(std::move(mainExecutor)) {}

MessageListDataSource::~MessageListDataSource() {
    *alive_ = false;
    cancelReload();
    if (observer_) observer_->setMergeObserver(nullptr);
}

std::vector<store::SortDescriptor>
MessageListDataSource::sortDescriptorsWithIDTieBreaker(std::vector<store::SortDescriptor> sortDescriptors) {
    const bool hasID = std::any_of(sortDescriptors.begin(), sortDescriptors.end(),
                                   [](const store::SortDescriptor& sort) { return sort.keyPath == "id"; });
    if (!hasID) sortDescriptors.push_back({"id", true});
    return sortDescriptors;
}

bool MessageListDataSource::isRelevantUpdate(const std::string& entityName,
                                             const std::vector<std::string>& changedKeys) {
    if (!isListedEntity(entityName)) return false;
    if (changedKeys.empty()) return true;
    if (entityName == "Mailbox") return !onlyBookkeeping(changedKeys, mailboxBookkeepingKeys);
    if (entityName == "EmailAccount") return !onlyBookkeeping(changedKeys, accountBookkeepingKeys);
    return true;
}

bool MessageListDataSource::notificationAffectsList(const store::SaveNotice& notice) {
    if (std::any_of(notice.inserted.begin(), notice.inserted.end(),
                    [](const store::ObjectId& id) { return isListedEntity(id); }))
        return true;
    if (std::any_of(notice.deleted.begin(), notice.deleted.end(),
                    [](const store::ObjectId& id) { return isListedEntity(id); }))
        return true;
    for (const auto& update : notice.updated)
        if (update.id.entity && isRelevantUpdate(update.id.entity->name, update.changedKeys)) return true;
    for (const auto& bulk : notice.bulkUpdated)
        if (bulk.entity && isRelevantUpdate(bulk.entity->name, bulk.changedKeys)) return true;
    return false;
}

bool MessageListDataSource::hasRelevantPendingChanges() const {
    if (!context_ || !context_->hasChanges()) return false;
    for (auto* object : context_->insertedObjects())
        if (isListedEntity(object->entity().name)) return true;
    for (auto* object : context_->deletedObjects())
        if (isListedEntity(object->entity().name)) return true;
    for (auto* object : context_->updatedObjects()) {
        if (isRelevantUpdate(object->entity().name, object->changedKeys())) return true;
    }
    return false;
}

void MessageListDataSource::observe(std::shared_ptr<store::ObjectContext> context) {
    if (context == context_) return;
    if (observer_) observer_->setMergeObserver(nullptr);
    observer_.reset();
    cancelReload();
    needsStableReload_ = false;
    context_ = std::move(context);
    if (!context_) return;
    auto store = context_->store().shared_from_this();
    if (worker_->store != store) {
        // A fetch still running on the old worker keeps it alive and is
        // dropped as stale when it answers.
        worker_ = std::make_shared<Worker>(Worker{store, worker_->strand, nullptr});
        ++generation_;
    }
    // An empty context on the main executor hears every save of the store
    // (the main context's own included) and holds no object, so a merge
    // costs a look-up per changed row.
    observer_ = store->newContext(store::ContextOptions("message-list-observer", mainExecutor_));
    observer_->setMergeObserver([this](const store::SaveNotice& notice) { handleChange(notice); });
}

void MessageListDataSource::handleChange(const store::SaveNotice& notice) {
    if (!predicate_ || !notificationAffectsList(notice)) return;
    needsStableReload_ = true;
    scheduleStableReload();
}

void MessageListDataSource::cancelReload() {
    ++reloadAlarmGeneration_;
    if (reloadAlarm_) reloadAlarm_->cancel();
    reloadAlarm_.reset();
}

void MessageListDataSource::scheduleStableReload() {
    cancelReload();
    if (std::max<std::size_t>(messages_.peek().size(), static_cast<std::size_t>(std::max(pageSize_, 0))) < 1) return;
    // The alarm wakes on the clock's thread; the reload itself runs on the
    // main thread, and only for the alarm still current then.
    const auto alarm = ++reloadAlarmGeneration_;
    reloadAlarm_ =
        foundation::Clock::current().schedule(reloadDelay, [main = mainExecutor_, alive = alive_, alarm, this] {
            asio::post(main, [alive, alarm, this] {
                if (!*alive || alarm != reloadAlarmGeneration_) return;
                reloadAlarm_.reset();
                fetch(std::max<int>(static_cast<int>(messages_.peek().size()), pageSize_), true);
            });
        });
}

void MessageListDataSource::configure(store::Predicate predicate, std::vector<store::SortDescriptor> sortDescriptors) {
    predicate_ = std::move(predicate);
    sortDescriptors_ = sortDescriptorsWithIDTieBreaker(std::move(sortDescriptors));
    fetch(std::max<int>(static_cast<int>(messages_.peek().size()), pageSize_), true);
}

void MessageListDataSource::loadMore(int pageSize) {
    if (!hasMore_.peek()) return;
    pageSize_ = std::max(pageSize, 1);
    if (needsStableReload_ || hasRelevantPendingChanges()) {
        // Offsets no longer match the rows shown: read again from the top.
        cancelReload();
        fetch(pageSize_ + static_cast<int>(messages_.peek().size()), true);
        return;
    }
    fetch(pageSize_, false);
}

void MessageListDataSource::fetch(int limit, bool replace) {
    if (!context_ || !predicate_) return;
    if (replace) {
        ++generation_;
    } else if (fetchesRunning_ > 0) {
        // The offset is only known once the running fetch has answered; the
        // view asks again when the last row shows.
        return;
    }
    const std::size_t rowLimit = static_cast<std::size_t>(std::clamp(limit, 0, std::numeric_limits<int>::max() - 1));
    store::FetchRequest request("Message", predicate_, sortDescriptors_);
    request.limit = rowLimit + 1;
    request.offset = replace ? 0 : messages_.peek().size();
    request.includesPendingChanges = false;

    ++fetchesRunning_;
    isLoading_.set(true);
    error_.set(std::nullopt);

    Answer answer{generation_, replace, rowLimit, {}, nullptr};
    asio::post(worker_->strand, [worker = worker_, fetchMessages = fetchMessages_, request = std::move(request),
                                 answer = std::move(answer), main = mainExecutor_, alive = alive_, this]() mutable {
        try {
            const foundation::SignpostScope interval(foundation::PerformanceInterval::messageListPage);
            answer.rows = fetchMessages(worker->queryContext(), request);
        } catch (...) {
            answer.failure = std::current_exception();
        }
        asio::post(main, [alive, this, answer = std::move(answer)]() mutable {
            if (*alive) apply(std::move(answer));
        });
    });
}

void MessageListDataSource::apply(Answer answer) {
    --fetchesRunning_;
    const bool stale = answer.generation != generation_;
    if (stale) {
        isLoading_.set(fetchesRunning_ > 0);
        return;
    }
    if (answer.failure) {
        const auto description = errorDescription(answer.failure);
        listLog()->error("Failed to fetch messages: {}", description);
        error_.set(description);
        if (answer.replace) {
            messages_.set({});
            hasMore_.set(false);
            needsStableReload_ = false;
        }
        isLoading_.set(fetchesRunning_ > 0);
        return;
    }

    // The main context takes in the saves the query saw before its objects
    // are handed out.
    context_->processPendingMerges();
    const bool more = answer.rows.size() > answer.limit;
    answer.rows.resize(std::min(answer.rows.size(), answer.limit));

    std::vector<model::Message> rows;
    std::unordered_set<std::int64_t> seen;
    if (!answer.replace) {
        rows = messages_.peek();
        for (const auto& row : rows)
            seen.insert(row.object().objectId().key);
    }
    rows.reserve(rows.size() + answer.rows.size());
    for (const auto& id : answer.rows) {
        if (!seen.insert(id.key).second) continue;
        try {
            // Rows already shown are registered and cost nothing; a row
            // deleted since the query is left out (its deletion reloads).
            rows.emplace_back(context_->existingObject(id));
        } catch (const std::exception&) {}
    }
    if (answer.replace) needsStableReload_ = false;
    messages_.set(std::move(rows));
    hasMore_.set(more);
    isLoading_.set(fetchesRunning_ > 0);
}

} // namespace varek::viewmodels
