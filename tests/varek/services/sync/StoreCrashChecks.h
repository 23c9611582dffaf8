#pragma once
// What the tests that kill a process writing a store read from its file.
#include "varek/store/PersistentStore.h"
#include "varek/store/SqliteConnection.h"

#include <memory>
#include <string>

namespace varek::services::testing {

// SQLite's own verdict on the file: "ok" when sound.
inline std::string integrityCheck(store::PersistentStore& store) {
    auto connection = store.openConnection();
    auto statement = connection->prepareOnce("PRAGMA integrity_check");
    std::string report;
    while (statement->step())
        report += statement->columnText(0);
    return report;
}

// A counter that moves whenever another connection (another process's
// included) commits to the store, and only then.
class CommitCounter {
public:
    explicit CommitCounter(store::PersistentStore& store) : connection_(store.openConnection()) {}

    std::int64_t operator()() const {
        auto statement = connection_->prepareOnce("PRAGMA data_version");
        statement->step();
        return statement->columnInt(0);
    }

private:
    // The counter compares commits with this connection's last read: it
    // must stay the same connection.
    std::shared_ptr<store::SqliteConnection> connection_;
};

} // namespace varek::services::testing
