#include "varek/model/importexport/StagedRecordCleanup.h"

#include "varek/foundation/CancellationError.h"
#include "varek/store/ObjectContext.h"

#include <thread>

namespace varek::model {

std::int64_t StagedRecordCleanup::cleanUpCompletedStagedRecords(store::PersistentStore& store,
                                                                const std::function<bool()>& isCancelled) {
    auto context = store.newContext(store::ContextOptions("", std::nullopt, store::MergePolicy::error, false));
    store::FetchRequest request("MailImportStagedRecord",
                                store::Predicate::equal("checkpoint.stateRaw", std::string("completed")),
                                {store::SortDescriptor{"ordinal", true}});
    request.limit = batchSize;
    request.batchSize = batchSize;
    std::int64_t deleted = 0;
    for (;;) {
        if (isCancelled && isCancelled()) {
            throw foundation::CancellationError();
        }
        try {
            const auto records = context->fetch(request);
            for (auto* record : records) {
                context->deleteObject(*record);
            }
            if (!records.empty()) {
                context->save();
            }
            context->reset();
            if (records.empty()) {
                return deleted;
            }
            deleted += static_cast<std::int64_t>(records.size());
        } catch (...) {
            context->rollback();
            context->reset();
            throw;
        }
        std::this_thread::yield();
    }
}

} // namespace varek::model
