#include "varek/model/compose/ComposeSourceMaterialStore.h"

#include "varek/foundation/MainExecutor.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

using namespace varek::model;
using namespace std::chrono_literals;
using varek::foundation::HeadlessMainExecutor;
using varek::testing::ManualClock;

namespace {

PendingAttachment attachment() {
    return PendingAttachment{Uuid::random(), "a.pdf", "application/pdf", {7, 7, 7}, 3, {}, {}};
}

ComposeSourceMaterial withAttachment() {
    ComposeSourceMaterial material;
    material.decryptedAttachments.push_back(attachment());
    material.usesDecryptedContent = true;
    return material;
}

// Runs on the main thread every handler that is ready, and those they make
// ready, until none is left.
void drain(HeadlessMainExecutor& main) {
    main.runUntil([&] {
        main.context().restart();
        return main.context().poll() == 0;
    });
}

struct ComposeSourceMaterialStoreTests : ::testing::Test {
    ManualClock clock;
    HeadlessMainExecutor mainExecutor;
    Timestamp now = currentTimestamp();
    std::shared_ptr<ComposeSourceMaterialStore> store =
        ComposeSourceMaterialStore::create(ComposeSourceMaterialStore::defaultRetention, [this] { return now; });
};

} // namespace

TEST_F(ComposeSourceMaterialStoreTests, MaterialIsHandedOutOnceWithItsBytes) {
    const auto id = Uuid::random();
    store->record(withAttachment(), id);
    auto taken = store->material(id);
    ASSERT_TRUE(taken);
    ASSERT_EQ(taken->decryptedAttachments.size(), 1u);
    EXPECT_EQ(taken->decryptedAttachments[0].data, (std::vector<std::uint8_t>{7, 7, 7}));
    EXPECT_FALSE(store->material(id));
    EXPECT_EQ(store->expiryTaskCount(), 0u);
}

TEST_F(ComposeSourceMaterialStoreTests, OnlyPresentContentIsRecorded) {
    const auto id = Uuid::random();
    ComposeSourceMaterial flagOnly;
    flagOnly.usesDecryptedContent = true;
    store->record(flagOnly, id);
    EXPECT_EQ(store->entryCount(), 0u);

    ComposeSourceMaterial emptyText;
    emptyText.textBody = "";
    store->record(emptyText, id);
    // Nothing to store leaves the earlier entry in place.
    store->record(flagOnly, id);
    const auto taken = store->material(id);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->textBody, "");
}

TEST_F(ComposeSourceMaterialStoreTests, MaterialOlderThanTheRetentionIsNeverHandedOut) {
    const auto old = Uuid::random(), fresh = Uuid::random();
    store->record(withAttachment(), old);
    now += 300s;
    store->record(withAttachment(), fresh);
    now += 301s;
    EXPECT_FALSE(store->material(old)) << "the wall clock decides, even before the task fires";
    EXPECT_EQ(store->entryCount(), 1u);
    EXPECT_EQ(store->expiryTaskCount(), 1u);
    EXPECT_TRUE(store->material(fresh));
}

TEST_F(ComposeSourceMaterialStoreTests, RemoveAllEmptiesTheStoreAndStopsItsTasks) {
    for (int i = 0; i < 3; ++i) {
        store->record(withAttachment(), Uuid::random());
    }
    store->removeAll();
    EXPECT_EQ(store->entryCount(), 0u);
    EXPECT_EQ(store->expiryTaskCount(), 0u);
    drain(mainExecutor);
    EXPECT_EQ(clock.pendingAlarms(), 0u); // no expiry is left waiting
}

TEST(ComposeSourceMaterialStoreExpiryTests, UntakenMaterialExpiresByItsTask) {
    ManualClock clock;
    HeadlessMainExecutor mainExecutor;
    auto store = ComposeSourceMaterialStore::create(100ms);
    const auto expiring = Uuid::random(), replaced = Uuid::random();
    store->record(withAttachment(), expiring);
    store->record(withAttachment(), replaced);
    store->record(withAttachment(), replaced); // the first task of this id is cancelled
    EXPECT_EQ(store->expiryTaskCount(), 2u);
    drain(mainExecutor);
    EXPECT_EQ(clock.pendingAlarms(), 2u);
    clock.advance(100ms - 1ns);
    drain(mainExecutor);
    EXPECT_EQ(store->entryCount(), 2u);
    clock.advance(1ns);
    drain(mainExecutor);
    EXPECT_EQ(store->entryCount(), 0u);
    EXPECT_EQ(store->expiryTaskCount(), 0u);
}

TEST(ComposeSourceMaterialStoreExpiryTests, ATaskOutlivingItsStoreDoesNothing) {
    ManualClock clock;
    HeadlessMainExecutor mainExecutor;
    auto store = ComposeSourceMaterialStore::create(20ms);
    store->record(withAttachment(), Uuid::random());
    drain(mainExecutor);
    ASSERT_EQ(clock.pendingAlarms(), 1u);
    store.reset();
    clock.advance(20ms);
    drain(mainExecutor);
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}
