#pragma once
// Removes the staged records of imports that completed, in saved batches on a
// private context, so an interrupted pass leaves the store consistent and the
// next launch deletes the rest. Staged records of any other import state are
// never touched.

#include "varek/store/PersistentStore.h"

#include <cstdint>
#include <functional>

namespace varek::model {

class StagedRecordCleanup {
public:
    static constexpr std::size_t batchSize = 100;

    // Returns how many records it deleted. Throws CancellationError when
    // `isCancelled` answers true before a batch, or the store's error.
    static std::int64_t cleanUpCompletedStagedRecords(store::PersistentStore& store,
                                                      const std::function<bool()>& isCancelled = {});
};

} // namespace varek::model
