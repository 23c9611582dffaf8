#pragma once
// The unread count of the unified inbox: the unread counts of the inboxes of
// enabled accounts, summed by one SQL statement on a blocking thread. A
// request while a count runs asks for one more afterwards, so a burst of
// store changes costs at most two counts. Results arrive on the main
// executor.

#include "varek/foundation/Async.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace varek::store {
class ObjectContext;
class PersistentStore;
struct FetchRequest;
} // namespace varek::store

namespace varek::viewmodels {

class UnifiedInboxCounter {
public:
    UnifiedInboxCounter(std::shared_ptr<store::PersistentStore> store, asio::any_io_executor blockingExecutor,
                        asio::any_io_executor mainExecutor, std::function<void(std::int64_t)> onCount);
    ~UnifiedInboxCounter();
    UnifiedInboxCounter(const UnifiedInboxCounter&) = delete;
    UnifiedInboxCounter& operator=(const UnifiedInboxCounter&) = delete;

    void refresh();
    bool isCounting() const { return running_; }

    // What is counted, for the statement and its reference.
    static store::FetchRequest request();
    // The count itself, read through `context` on the caller's thread.
    static std::int64_t count(store::ObjectContext& context);
    static constexpr const char* countedKeyPath = "unreadCount";

private:
    void start();

    struct Worker;
    std::shared_ptr<Worker> worker_;
    asio::any_io_executor mainExecutor_;
    std::function<void(std::int64_t)> onCount_;
    bool running_ = false;
    bool again_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace varek::viewmodels
