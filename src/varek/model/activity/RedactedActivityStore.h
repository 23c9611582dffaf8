#pragma once

#include "varek/model/activity/RedactedActivity.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace varek::model {

// The redacted activity log of the mail machinery: a bounded history of
// what happened per account. Used, and released, only on its context's
// executor (the main context's, for the application's store; the
// diagnostics report makes a short-lived one for reading).
class RedactedActivityStore {
public:
    static constexpr std::size_t defaultMaximumEntryCount = 250;

    explicit RedactedActivityStore(std::shared_ptr<store::ObjectContext> context,
                                   std::size_t maximumEntryCount = defaultMaximumEntryCount);

    store::ObjectContext& modelContext() const { return *context_; }
    std::size_t maximumEntryCount() const { return maximumEntryCount_; }

    // Up to `limit` entries, newest first (ties by id, descending), of one
    // account when given. A limit below 1 gives nothing without a fetch.
    // Fetch errors are passed on.
    std::vector<RedactedActivitySnapshot> recentEntries(int limit,
                                                        const std::optional<store::Uuid>& accountID = std::nullopt);

    // Deletes every entry after the newest maximumEntryCount(). Does not save.
    void purge();

    // Inserts an entry, purges and saves, so the oldest entry leaves in the
    // same save. A failed save is logged and goes no further: the log is
    // never worth failing the caller's work for.
    void record(store::Date occurredAt, std::optional<store::Uuid> accountID, MailActivityCategory category,
                MailActivityOutcome outcome, MailActivityCode code);

private:
    std::shared_ptr<store::ObjectContext> context_;
    std::size_t maximumEntryCount_;
};

} // namespace varek::model
