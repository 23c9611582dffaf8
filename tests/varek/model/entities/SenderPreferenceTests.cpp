#include "varek/model/entities/SenderPreference.h"

#include "varek/model/entities/ThreadPreference.h"
#include "varek/store/StoreError.h"

#include "../ModelStoreFixture.h"

using namespace varek;
using namespace varek::model;

namespace {

class SenderPreferenceTest : public model::testing::ModelStoreFixture {
protected:
    ThreadPreference makeThread(const store::Uuid& account, std::string thread) {
        auto preference = ThreadPreference::insert(context());
        preference.setAccountID(account);
        preference.setThreadIdentifier(std::move(thread));
        preference.setCreatedAt(store::now());
        preference.setUpdatedAt(store::now());
        return preference;
    }

    bool saveConflicts() {
        try {
            context().save();
            return false;
        } catch (const store::StoreError& error) {
            context().rollback();
            return error.kind() == store::StoreError::Kind::uniquenessConflict;
        }
    }
};

TEST_F(SenderPreferenceTest, InsertStartsWithEveryFlagOffAtOneMoment) {
    const store::Date moment = store::now() - std::chrono::minutes(7);
    auto preference = SenderPreference::insert(context(), "alice@example.com", moment);
    auto other = SenderPreference::insert(context(), "bob@example.com", moment);
    EXPECT_NE(preference.id(), other.id());
    EXPECT_EQ(preference.normalizedAddress(), "alice@example.com");
    EXPECT_EQ(preference.createdAt(), moment);
    EXPECT_EQ(preference.updatedAt(), preference.createdAt());
    EXPECT_FALSE(preference.isBlocked() || preference.moveBlockedToJunk() || preference.isVIP() ||
                 preference.vipOverridesAccountMute());
    EXPECT_FALSE(saveConflicts());
    EXPECT_FALSE(preference.object().hasChanges());
}

TEST_F(SenderPreferenceTest, OneRowPerSenderAndPerAccountThread) {
    const store::Uuid account = store::Uuid::random();
    SenderPreference::insert(context(), "alice@example.com", store::now());
    makeThread(account, "thread-1");
    makeThread(store::Uuid::random(), "thread-1");
    ASSERT_FALSE(saveConflicts());

    SenderPreference::insert(context(), "alice@example.com", store::now());
    EXPECT_TRUE(saveConflicts());
    makeThread(account, "thread-1").setIsMuted(true);
    EXPECT_TRUE(saveConflicts());
    makeThread(account, "thread-2");
    EXPECT_FALSE(saveConflicts());
}

} // namespace
