#include "varek/model/activity/RedactedActivityStore.h"
#include "varek/model/entities/RecordJson.h"

#include "../ModelStoreFixture.h"

using namespace varek;
using namespace varek::model;
using namespace std::chrono_literals;

namespace {

class RedactedActivityTest : public model::testing::ModelStoreFixture {
protected:
    store::Date at(int seconds) { return store::Date(std::chrono::seconds(1'800'000'000 + seconds)); }

    RedactedActivity insertEntry(int seconds, std::optional<store::Uuid> account = std::nullopt) {
        return RedactedActivity::insert(context(), at(seconds), account, MailActivityCategory::synchronization,
                                        MailActivityOutcome::succeeded, MailActivityCode::quickSync);
    }

    std::vector<store::Date> dates(const std::vector<RedactedActivitySnapshot>& entries) {
        std::vector<store::Date> result;
        for (const auto& entry : entries)
            result.push_back(entry.occurredAt);
        return result;
    }
};

TEST_F(RedactedActivityTest, UnknownRawTextsFallBack) {
    auto entry = insertEntry(0);
    EXPECT_FALSE(store::isNull(entry.object().value("id")));
    auto snapshot = entry.snapshot();
    EXPECT_EQ(snapshot.category, MailActivityCategory::synchronization);
    EXPECT_EQ(snapshot.code, MailActivityCode::quickSync);

    entry.setCategoryRaw("");
    entry.setOutcomeRaw("Succeeded");
    entry.setCodeRaw("somethingNew");
    snapshot = entry.snapshot();
    EXPECT_EQ(snapshot.category, MailActivityCategory::account);
    EXPECT_EQ(snapshot.outcome, MailActivityOutcome::failed);
    EXPECT_EQ(snapshot.code, MailActivityCode::unknown);
}

TEST_F(RedactedActivityTest, SnapshotCoding) {
    RedactedActivitySnapshot snapshot{
        store::Uuid::random(),       at(5) + 250ms,           std::nullopt, MailActivityCategory::monitoring,
        MailActivityOutcome::paused, MailActivityCode::manual};
    auto encoded = snapshot.toJson();
    EXPECT_FALSE(encoded.contains("accountID"));
    EXPECT_EQ(encoded["category"], "monitoring");
    EXPECT_EQ(encoded["code"], "manual");
    EXPECT_EQ(RedactedActivitySnapshot::fromJson(encoded), snapshot);

    snapshot.accountID = store::Uuid::random();
    EXPECT_EQ(RedactedActivitySnapshot::fromJson(parseRecordJson(encodeRecordJson(snapshot.toJson()))), snapshot);

    for (const char* key : {"id", "occurredAt", "category", "outcome", "code"}) {
        auto broken = snapshot.toJson();
        broken.erase(key);
        EXPECT_THROW(RedactedActivitySnapshot::fromJson(broken), RecordDecodingError) << key;
    }
    auto unknownOutcome = snapshot.toJson();
    unknownOutcome["outcome"] = "Paused";
    EXPECT_THROW(RedactedActivitySnapshot::fromJson(unknownOutcome), RecordDecodingError);
}

TEST_F(RedactedActivityTest, RecentEntriesNewestFirst) {
    RedactedActivityStore log(context_);
    auto account = store::Uuid::random();
    for (int i = 0; i < 30; ++i)
        insertEntry(i, i % 3 == 0 ? std::optional(account) : std::nullopt);
    context().save();

    for (int limit : {0, -3})
        EXPECT_TRUE(log.recentEntries(limit).empty()) << limit;
    auto all = log.recentEntries(100);
    ASSERT_EQ(all.size(), 30u);
    EXPECT_EQ(all.front().occurredAt, at(29));
    EXPECT_EQ(all.back().occurredAt, at(0));
    EXPECT_EQ(dates(log.recentEntries(2)), (std::vector{at(29), at(28)}));
    EXPECT_EQ(dates(log.recentEntries(3, account)), (std::vector{at(27), at(24), at(21)}));
}

TEST_F(RedactedActivityTest, RecordingKeepsTheNewestEntries) {
    RedactedActivityStore log(context_, 250);
    // Two entries share the oldest time: the one with the smaller id goes.
    auto low = insertEntry(0);
    auto high = insertEntry(0);
    if (high.id() < low.id()) std::swap(low, high);
    for (int i = 1; i < 249; ++i)
        insertEntry(i);
    context().save();
    ASSERT_EQ(log.recentEntries(1000).size(), 250u);

    log.record(at(500), std::nullopt, MailActivityCategory::authentication, MailActivityOutcome::failed,
               MailActivityCode::invalidCredentials);
    EXPECT_FALSE(context().hasChanges());
    auto other = store_->newContext({});
    RedactedActivityStore reader(other);
    auto entries = reader.recentEntries(1000);
    ASSERT_EQ(entries.size(), 250u);
    EXPECT_EQ(entries.front().code, MailActivityCode::invalidCredentials);
    EXPECT_EQ(entries.back().id, high.id());

    // purge() alone deletes without saving.
    insertEntry(600);
    log.purge();
    EXPECT_EQ(log.recentEntries(1000).size(), 250u);
    EXPECT_EQ(reader.recentEntries(1000).size(), 250u);
    EXPECT_TRUE(context().hasChanges());
}

} // namespace
