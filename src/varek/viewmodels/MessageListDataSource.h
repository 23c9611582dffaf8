#pragma once
// The paged, self-refreshing rows behind a message list: one store predicate
// and sort order over Message, fetched a page at a time, reloaded from the
// top (keeping the depth scrolled to) 120 ms after the last store save that
// can change the list.
//
// Every query runs on the blocking pool, in a context of the data source's
// own, as one range read in the sort order (one row more than asked, to
// learn whether more exist). Its answer, the row identities, is applied on
// the main thread: rows already shown keep their objects, and the answer of
// a request that a newer reload or criteria change superseded is dropped.
// Main thread only, apart from the fetch function, which runs on the pool.

#include "varek/foundation/Async.h"
#include "varek/foundation/Clock.h"
#include "varek/foundation/Observable.h"
#include "varek/model/entities/Message.h"
#include "varek/store/Predicate.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varek::store {
class ObjectContext;
struct SaveNotice;
} // namespace varek::store

namespace varek::viewmodels {

class MessageListDataSource {
public:
    // Runs one request on the pool, in a context no other thread uses, and
    // returns the rows' identities in order. Throws on failure.
    using FetchFunction =
        std::function<std::vector<store::ObjectId>(store::ObjectContext&, const store::FetchRequest&)>;

    static FetchFunction defaultFetch();
    static constexpr std::chrono::milliseconds reloadDelay{120};

    MessageListDataSource(FetchFunction fetchMessages, asio::any_io_executor blockingExecutor,
                          asio::any_io_executor mainExecutor);
    ~MessageListDataSource();
    MessageListDataSource(const MessageListDataSource&) = delete;
    MessageListDataSource& operator=(const MessageListDataSource&) = delete;

    // Published state.
    const foundation::Observable<std::vector<model::Message>, foundation::NeverEqual>& messages() const {
        return messages_;
    }
    const foundation::Observable<bool>& hasMore() const { return hasMore_; }
    const foundation::Observable<bool>& isLoading() const { return isLoading_; }
    const foundation::Observable<std::optional<std::string>>& error() const { return error_; }

    // Owner-set criteria.
    const std::optional<store::Predicate>& predicate() const { return predicate_; }
    void setPredicate(std::optional<store::Predicate> predicate) { predicate_ = std::move(predicate); }
    const std::vector<store::SortDescriptor>& sortDescriptors() const { return sortDescriptors_; }
    void setSortDescriptors(std::vector<store::SortDescriptor> sort) { sortDescriptors_ = std::move(sort); }
    int pageSize() const { return pageSize_; }
    void setPageSize(int size) { pageSize_ = size; }

    // Watches the store of `context` (the main one, whose objects the rows
    // are); the same context again changes nothing.
    void observe(std::shared_ptr<store::ObjectContext> context);
    const std::shared_ptr<store::ObjectContext>& context() const { return context_; }

    // New criteria, refetched from the top keeping the depth loaded.
    void configure(store::Predicate predicate, std::vector<store::SortDescriptor> sortDescriptors);
    // One fetch of at most `limit` rows, replacing the rows or appending
    // after them; nothing without a context or predicate.
    void fetch(int limit, bool replace);
    void loadMore(int pageSize);

    static std::vector<store::SortDescriptor>
    sortDescriptorsWithIDTieBreaker(std::vector<store::SortDescriptor> sortDescriptors);

    // Whether a change to these keys of an object of this entity can alter
    // a message list (no keys: it can).
    static bool isRelevantUpdate(const std::string& entityName, const std::vector<std::string>& changedKeys);
    static bool notificationAffectsList(const store::SaveNotice& notice);
    bool hasRelevantPendingChanges() const;

    bool needsStableReload() const { return needsStableReload_; }
    bool hasPendingReload() const { return reloadAlarm_ != nullptr; }

private:
    struct Worker;
    struct Answer;

    void handleChange(const store::SaveNotice& notice);
    void scheduleStableReload();
    void cancelReload();
    void apply(Answer answer);

    FetchFunction fetchMessages_;
    std::shared_ptr<Worker> worker_;
    asio::any_io_executor mainExecutor_;

    foundation::Observable<std::vector<model::Message>, foundation::NeverEqual> messages_;
    foundation::Observable<bool> hasMore_{true};
    foundation::Observable<bool> isLoading_{false};
    foundation::Observable<std::optional<std::string>> error_;

    std::shared_ptr<store::ObjectContext> context_;
    std::shared_ptr<store::ObjectContext> observer_;
    int pageSize_ = 100;
    std::optional<store::Predicate> predicate_;
    std::vector<store::SortDescriptor> sortDescriptors_;
    std::shared_ptr<foundation::ClockAlarm> reloadAlarm_;
    std::uint64_t reloadAlarmGeneration_ = 0; // a wake-up of an older alarm does nothing
    bool needsStableReload_ = false;

    // Every replacing fetch starts a new generation; answers of an older
    // one are stale. An append runs only while no other fetch does.
    std::uint64_t generation_ = 0;
    std::size_t fetchesRunning_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace varek::viewmodels
