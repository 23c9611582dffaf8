#pragma once
// Tells the windows that the store changed: every save of any context of the
// store (the main context's own included) reaches an empty observing context,
// and a burst of saves is handed on as one call on the main executor, after
// the main context has merged them.

#include "varek/foundation/Async.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace varek::store {
class ObjectContext;
class PersistentStore;
struct SaveNotice;
} // namespace varek::store

namespace varek::viewmodels {

// The names of the entities whose rows a save inserted, changed or deleted.
std::set<std::string> changedEntityNames(const store::SaveNotice& notice);

class StoreChangeFeed {
public:
    // The names of the entities a burst of saves touched.
    using Listener = std::function<void(const std::set<std::string>& entities)>;

    StoreChangeFeed(std::shared_ptr<store::ObjectContext> viewContext, asio::any_io_executor mainExecutor);
    ~StoreChangeFeed();
    StoreChangeFeed(const StoreChangeFeed&) = delete;
    StoreChangeFeed& operator=(const StoreChangeFeed&) = delete;

    // Listeners live as long as the feed; the caller outlives neither.
    void listen(Listener listener) { listeners_.push_back(std::move(listener)); }

private:
    void collect(const std::set<std::string>& entities);
    void deliver();

    std::shared_ptr<store::ObjectContext> viewContext_;
    asio::any_io_executor mainExecutor_;
    std::shared_ptr<store::ObjectContext> observer_;
    std::vector<Listener> listeners_;
    std::set<std::string> pending_;
    bool scheduled_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace varek::viewmodels
