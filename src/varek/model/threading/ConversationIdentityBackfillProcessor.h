#pragma once
// Indexes the messages stored before the conversation identity index existed
// (identity state 0), in small batches on fresh private contexts, until none
// is left. One run at a time works on one store: a second run started for the
// same store returns at once. Runs block their thread; the persistence
// controller's hook starts one on a background thread.

#include "varek/store/PersistentStore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace varek::model {

struct ConversationIdentityBackfillResult {
    std::int64_t processedMessageCount = 0;
    // Identifier rows of the handled messages after the save.
    std::int64_t indexedIdentifierCount = 0;
    std::int64_t explicitIdentifierFetchCount = 0;
    bool hasRemainingMessages = false;

    bool operator==(const ConversationIdentityBackfillResult&) const = default;
};

class ConversationIdentityBackfillProcessor {
public:
    static constexpr std::int64_t maximumBatchSize = 200;
    // Identity values one batch may index, its first message excepted.
    static constexpr std::int64_t identityBudget = 4096;
    static constexpr int attemptsPerBatch = 3;

    // `beforeBatchSave` runs just before each batch is saved; its failure
    // fails the batch. `isCancelled` is asked before every attempt and after
    // every wait.
    explicit ConversationIdentityBackfillProcessor(std::shared_ptr<store::PersistentStore> store,
                                                   std::function<void()> beforeBatchSave = {},
                                                   std::function<bool()> isCancelled = {});

    // The store's standardized path, or "memory:" and a per-store token.
    const std::string& storeIdentity() const { return storeIdentity_; }

    // One batch of at most `maximumMessages` (clamped to 1...200), attempted
    // again up to three times in all while its save conflicts. Throws.
    ConversationIdentityBackfillResult processNextBatchAttempt(std::int64_t maximumMessages);
    // Batches until no message is left, waiting with back-off after batches
    // that conflict. Throws CancellationError or a batch's failure.
    void run();
    // run(), its failure logged; never throws.
    void runInBackground();

private:
    ConversationIdentityBackfillResult processBatch(std::int64_t limit);
    void throwIfCancelled() const;

    std::shared_ptr<store::PersistentStore> store_;
    std::string storeIdentity_;
    std::function<void()> beforeBatchSave_;
    std::function<bool()> isCancelled_;
};

} // namespace varek::model
