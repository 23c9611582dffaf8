#include "varek/model/importexport/MailImportCheckpoint.h"

#include "varek/model/importexport/MailImportStagedRecord.h"
#include "varek/store/StoreError.h"

#include "../ModelStoreFixture.h"

using namespace varek;
using namespace varek::model;

namespace {

class MailImportCheckpointTest : public model::testing::ModelStoreFixture {
protected:
    MailImportCheckpoint makeCheckpoint(std::string source = "source-1") {
        auto checkpoint = MailImportCheckpoint::insert(context());
        checkpoint.setSourceIdentifier(std::move(source));
        checkpoint.setFormatRaw("mbox");
        checkpoint.setSourceFileSize(4096);
        checkpoint.setArchiveDisplayName("Archive");
        checkpoint.setCreatedAt(store::now());
        checkpoint.setUpdatedAt(store::now());
        return checkpoint;
    }

    MailImportStagedRecord stage(const MailImportCheckpoint& checkpoint, std::int64_t ordinal, std::string key) {
        auto record = MailImportStagedRecord::insert(context());
        record.setCheckpoint(checkpoint);
        record.setOrdinal(ordinal);
        record.setDeduplicationKey(std::move(key));
        record.setRawContentHash("hash");
        record.setRawSourceData({'a', 'b', 'c'});
        return record;
    }

    std::int64_t count(std::string_view entity) { return context().count(store::FetchRequest(std::string(entity))); }

    store::StoreError::Kind saveFailure() {
        try {
            context().save();
        } catch (const store::StoreError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "the save succeeded";
        return store::StoreError::Kind::invalidState;
    }
};

TEST(MailImportCheckpointState, RawTextsParseExactly) {
    for (MailImportCheckpointState state : allMailImportCheckpointStates)
        EXPECT_EQ(mailImportCheckpointStateFromRawValue(rawValue(state)), state) << rawValue(state);
    for (const char* text : {"Completed", "complete", "Staging", "paused ", ""})
        EXPECT_FALSE(mailImportCheckpointStateFromRawValue(text)) << text;
}

TEST_F(MailImportCheckpointTest, NewRowStartsStagingAtOffsetZero) {
    auto checkpoint = makeCheckpoint();
    EXPECT_EQ(checkpoint.state(), MailImportCheckpointState::staging);
    EXPECT_EQ(checkpoint.byteOffset(), 0);
    EXPECT_EQ(checkpoint.discoveredCount() + checkpoint.duplicateCount() + checkpoint.malformedCount(), 0);
    EXPECT_FALSE(checkpoint.archiveAccountID());
    context().save();
}

TEST_F(MailImportCheckpointTest, SetStateWritesTheRawTextAndAlwaysStampsTheUpdate) {
    auto checkpoint = makeCheckpoint();
    context().save();
    const store::Date old = store::now() - std::chrono::hours(1);
    for (int round = 0; round < 2; ++round) {
        checkpoint.setUpdatedAt(old);
        checkpoint.setState(MailImportCheckpointState::completed);
        EXPECT_EQ(checkpoint.stateRaw(), "completed");
        EXPECT_GT(*checkpoint.updatedAt(), old) << "round " << round;
    }
    // Changed, not saved.
    EXPECT_TRUE(checkpoint.object().hasChanges());
    checkpoint.setStateRaw("complete");
    EXPECT_FALSE(checkpoint.state());
}

TEST_F(MailImportCheckpointTest, StagedRecordsFollowTheirCheckpoint) {
    auto checkpoint = makeCheckpoint();
    auto first = stage(checkpoint, 1, "k1");
    stage(checkpoint, 2, "k2");
    stage(checkpoint, 3, "k3");
    EXPECT_EQ(first.checkpointID(), checkpoint.id());
    EXPECT_EQ(first.rawSourceByteCount(), 3);
    context().save();

    context().deleteObject(first.object());
    context().save();
    EXPECT_EQ(count(MailImportStagedRecord::entityName), 2);
    EXPECT_EQ(checkpoint.stagedRecords().size(), 2u);
    EXPECT_EQ(checkpoint.state(), MailImportCheckpointState::staging);

    context().deleteObject(checkpoint.object());
    context().save();
    EXPECT_EQ(count(MailImportCheckpoint::entityName), 0);
    EXPECT_EQ(count(MailImportStagedRecord::entityName), 0);
}

TEST_F(MailImportCheckpointTest, UniquenessOfSourcesAndOfMessagesPerImport) {
    auto checkpoint = makeCheckpoint();
    stage(checkpoint, 1, "same");
    context().save();

    auto other = makeCheckpoint("source-2");
    stage(other, 1, "same"); // the same key in another import is fine
    context().save();

    stage(checkpoint, 2, "same");
    EXPECT_EQ(saveFailure(), store::StoreError::Kind::uniquenessConflict);
    context().rollback();

    makeCheckpoint("source-1");
    EXPECT_EQ(saveFailure(), store::StoreError::Kind::uniquenessConflict);
}

} // namespace
