#pragma once
// An in-memory store with a main context, an event loop standing in for the
// main thread, and the rows the window view models are tested on.

#include "varek/foundation/Task.h"
#include "varek/model/rules/SmartFolder.h"

#include "../model/ModelStoreFixture.h"
#include "support/StoreChangeWait.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <optional>

namespace varek::viewmodels::fixtures {

class ViewModelStoreFixture : public model::testing::ModelStoreFixture {
protected:
    boost::asio::io_context main;

    asio::any_io_executor mainExecutor() { return main.get_executor(); }

    // Runs the main loop until `done` holds; false after ten seconds.
    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        main.restart();
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            main.run_one_for(std::chrono::milliseconds(20));
            main.restart();
        }
        return true;
    }
    // Runs the main loop until `done`, which reads the store, holds: looked at
    // again after each store change (or other main-loop handler); false after
    // ten seconds.
    bool runUntilStoreChange(const std::function<bool()>& done) {
        if (!storeChanges_) storeChanges_.emplace(*store_, main);
        return storeChanges_->runUntil(done);
    }
    void drain() {
        main.restart();
        main.poll();
    }

    model::EmailAccount account(const std::string& name, bool enabled = true) {
        auto row = makeAccount(name + "@example.com");
        row.setDisplayName(name);
        row.setIsEnabled(enabled);
        return row;
    }
    model::Mailbox mailbox(const model::EmailAccount& owner, const std::string& path, const std::string& role = "",
                           std::int64_t unread = 0) {
        auto row = makeMailbox(owner, path, role);
        row.setName(path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1));
        row.setUnreadCount(unread);
        return row;
    }
    model::SmartFolder smartFolder(const std::string& name, std::int64_t sortOrder = 0) {
        auto folder = model::SmartFolder::create(context(), name, "gearshape",
                                                 {{store::Uuid::random(), model::RuleField::subject,
                                                   model::RuleOperation::contains, "x"}});
        folder.setSortOrder(sortOrder);
        return folder;
    }

private:
    std::optional<varek::testing::StoreChangeWait> storeChanges_;
};

} // namespace varek::viewmodels::fixtures
