#include "varek/model/outbox/OutboxItem.h"

#include "varek/model/entities/RecordJson.h"
#include "varek/platform/InMemoryKeychain.h"
#include "varek/platform/SystemKeychain.h"
#include "varek/store/SecureLocalFileStore.h"
#include "varek/store/persistence/PostLoadPasses.h"

#include "../ModelStoreFixture.h"

using namespace varek::model;
using varek::store::Bytes;
using varek::store::SealingError;
using varek::store::SecureLocalFileStore;

namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

class OutboxItemTests : public varek::model::testing::ModelStoreFixture {
protected:
    void SetUp() override {
        ModelStoreFixture::SetUp();
        varek::platform::SystemKeychain::shared().setKeychain(std::make_shared<varek::platform::InMemoryKeychain>());
    }
    void TearDown() override { varek::platform::SystemKeychain::shared().setKeychain(nullptr); }

    // A row as an older version wrote it: the message in plaintext columns.
    OutboxItem legacyItem() {
        auto item = OutboxItem::insert(context());
        item.setAccountId(Uuid::random());
        item.setCreatedAt(createdAt);
        auto& row = item.object();
        row.set("subject", std::string("Minutes"));
        row.set("body", std::string("<p>See attached.</p>"));
        row.set("isHTML", true);
        row.set("composeFormatRaw", std::string("Rich Text"));
        row.set("toAddresses", varek::store::StringList{"ann@example.com"});
        row.set("references", varek::store::StringList{"<a@example.com>"});
        row.set("encryptionModeRaw", std::string("pgp"));
        row.set("encryptToSelfRaw", true);
        row.set("attachmentsJSON",
                std::string(R"([{"filename":"m.pdf","mimeType":"application/pdf","localPath":"o/m.pdf","size":9}])"));
        return item;
    }

    void addPreparedDelivery(OutboxItem& item, std::string sender) {
        auto& row = item.object();
        row.set("preparedMessageData", SecureLocalFileStore::seal(bytesOf("Subject: Minutes\r\n\r\nbody"),
                                                                  SecureLocalFileStore::loadOrCreateKey()));
        row.set("preparedEnvelopeSender", std::move(sender));
        row.set("preparedEnvelopeRecipientsJSON", std::string(R"(["ann@example.com"])"));
        row.set("preparedMethodRaw", std::string("pgp"));
    }

    static void expectVerificationFailed(const std::function<void()>& work) {
        try {
            work();
            ADD_FAILURE() << "no error";
        } catch (const ProtectedMessagePayloadError& error) {
            EXPECT_EQ(error.kind(), ProtectedMessagePayloadError::Case::verificationFailed);
        }
    }

    const Timestamp createdAt = timestampFromReferenceSeconds(800000000.5);
};

} // namespace

TEST_F(OutboxItemTests, InsertKeepsAGivenIdAndStatusIsItsExactRawValue) {
    auto item = OutboxItem::insert(context());
    const auto given = Uuid::random();
    EXPECT_NE(item.id(), Uuid{});
    item.setId(given);
    EXPECT_EQ(item.id(), given);
    EXPECT_EQ(item.status(), OutboxStatus::pending) << "the schema's default";
    item.setStatus(OutboxStatus::sentCopyUnknown);
    EXPECT_EQ(item.statusRaw(), "sentCopyUnknown");
    item.object().set("statusRaw", std::string("Pending"));
    EXPECT_FALSE(item.status());
}

TEST_F(OutboxItemTests, LegacyColumnsBuildAVersionOnePayload) {
    auto item = legacyItem();
    auto payload = item.payloadFromLegacyColumns();
    EXPECT_EQ(payload.version, 1);
    EXPECT_EQ(payload.draft.subject, "Minutes");
    EXPECT_EQ(payload.draft.composeFormat, ComposeFormat::richText);
    EXPECT_EQ(payload.draft.encryptionMode, EncryptionMode::pgp);
    EXPECT_FALSE(payload.draft.shouldSign) << "no choice recorded";
    EXPECT_TRUE(payload.draft.includeSignature) << "missing means include";
    ASSERT_EQ(payload.attachments.size(), 1u);
    EXPECT_FALSE(payload.attachments[0].contentId);
    EXPECT_FALSE(payload.cryptoPlan);
    EXPECT_FALSE(payload.preparedDelivery);

    // Prepared columns without the prepared message are not looked at.
    item.object().set("preparedEnvelopeSender", std::string("me@example.com"));
    item.object().set("composeFormatRaw", std::string("rich text"));
    item.object().set("attachmentsJSON", std::string(R"({"filename":"m.pdf"})"));
    item.object().set("preparedCryptoPlanData", bytesOf("{"));
    payload = item.payloadFromLegacyColumns();
    EXPECT_FALSE(payload.preparedDelivery);
    EXPECT_EQ(payload.draft.composeFormat, ComposeFormat::plainText);
    EXPECT_TRUE(payload.attachments.empty());
    EXPECT_FALSE(payload.cryptoPlan);

    addPreparedDelivery(item, "me@example.com");
    const auto delivery = item.payloadFromLegacyColumns().preparedDelivery;
    ASSERT_TRUE(delivery);
    EXPECT_EQ(delivery->messageContent, "Subject: Minutes\r\n\r\nbody");
    EXPECT_EQ(delivery->plainBody, "<p>See attached.</p>") << "the body stands in for a missing plain body";
    EXPECT_EQ(delivery->htmlBody, delivery->plainBody);
    EXPECT_EQ(delivery->encryptionMode, EncryptionMode::none);
    EXPECT_EQ(delivery->encryptionMethod, EncryptionMethod::pgp);
    EXPECT_EQ(delivery->preparedAt, createdAt);
}

TEST_F(OutboxItemTests, AnIncompletePreparedDeliveryFailsAndLeavesTheRowAsItWas) {
    struct Case {
        const char* name;
        std::function<void(varek::store::ManagedObject&)> damage;
    };
    const std::vector<Case> cases = {
        {"empty sender", [](auto& row) { row.set("preparedEnvelopeSender", std::string()); }},
        {"no recipients", [](auto& row) { row.set("preparedEnvelopeRecipientsJSON", std::string("[]")); }},
        {"recipients unreadable", [](auto& row) { row.set("preparedEnvelopeRecipientsJSON", std::string("[1]")); }},
        {"not UTF-8",
         [](auto& row) {
             row.set("preparedMessageData",
                     SecureLocalFileStore::seal(Bytes{0xC3, 0x28}, SecureLocalFileStore::loadOrCreateKey()));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = legacyItem();
        addPreparedDelivery(item, "me@example.com");
        c.damage(item.object());
        expectVerificationFailed([&] { item.protectLegacyPayload(); });
        EXPECT_FALSE(item.protectedPayloadData());
        EXPECT_EQ(item.object().string("subject"), "Minutes");
    }
}

TEST_F(OutboxItemTests, ProtectingSealsForTheItemAndAccountAndBlanksTheColumns) {
    auto item = legacyItem();
    addPreparedDelivery(item, "me@example.com");
    const auto built = item.payloadFromLegacyColumns();
    item.protectLegacyPayload();

    ASSERT_TRUE(item.protectedPayloadData());
    EXPECT_EQ(item.protectedPayloadVersionRaw(), 1);
    EXPECT_TRUE(varek::store::PostLoadPasses::hasClearedLegacyPayloadColumns(item.object()));
    EXPECT_EQ(item.object().optionalString("subject"), "") << "empty text, not absent";
    EXPECT_EQ(item.object().optionalBoolean("encryptToSelfRaw"), true) << "not a message column";
    EXPECT_EQ(item.decodeProtectedPayload(), built);

    // Proving an already sealed row changes nothing.
    const auto sealed = *item.protectedPayloadData();
    item.protectLegacyPayload();
    EXPECT_EQ(item.protectedPayloadData(), sealed);

    // The same bytes on another item, or with another account, do not open.
    auto other = OutboxItem::insert(context());
    other.setAccountId(item.accountId());
    other.setProtectedPayload(sealed, 1);
    EXPECT_THROW(other.decodeProtectedPayload(), SealingError);
    EXPECT_THROW(other.protectLegacyPayload(), SealingError);
    item.setAccountId(Uuid::random());
    EXPECT_THROW(item.decodeProtectedPayload(), SealingError);
}

TEST_F(OutboxItemTests, EffectiveValuesPreferThePayloadAndFallBackToTheColumns) {
    auto legacy = legacyItem();
    legacy.object().set("shouldSignRaw", true);
    EXPECT_EQ(legacy.effectiveEncryptionMode(), EncryptionMode::pgp);
    EXPECT_EQ(legacy.effectiveShouldSign(), true);
    EXPECT_EQ(legacy.effectiveComposeFormat(), ComposeFormat::richText);

    auto sealed = OutboxItem::insert(context());
    sealed.setAccountId(Uuid::random());
    ProtectedMessagePayload payload;
    payload.draft.composeFormat = ComposeFormat::markdown;
    payload.draft.shouldSign = false;
    LazyLocalFileKey key;
    sealed.setProtectedPayload(
        ProtectedMessagePayload::sealVerified(payload, sealed.id(), sealed.accountId(), key.get()), 1);
    sealed.object().set("encryptionModeRaw", std::string("smime")); // a column left over
    EXPECT_EQ(sealed.effectiveEncryptionMode(), EncryptionMode::smime) << "the payload made no choice";
    EXPECT_EQ(sealed.effectiveShouldSign(), false);
    EXPECT_EQ(sealed.effectiveComposeFormat(), ComposeFormat::markdown);

    // A converted row whose payload no longer opens shows nothing chosen.
    legacy.protectLegacyPayload();
    legacy.setAccountId(Uuid::random());
    EXPECT_EQ(legacy.effectiveEncryptionMode(), std::nullopt);
    EXPECT_EQ(legacy.effectiveShouldSign(), std::nullopt);
    EXPECT_EQ(legacy.effectiveComposeFormat(), ComposeFormat::plainText);
}

TEST_F(OutboxItemTests, AnotherPayloadVersionIsRefusedWithTheVersionFound) {
    auto item = OutboxItem::insert(context());
    item.setAccountId(Uuid::random());
    ProtectedMessagePayload future;
    future.version = 2;
    item.setProtectedPayload(
        ProtectedMessagePayload::seal(future, item.id(), item.accountId(), SecureLocalFileStore::loadOrCreateKey()), 2);
    try {
        item.decodeProtectedPayload();
        FAIL() << "version 2 opened";
    } catch (const ProtectedMessagePayloadError& error) {
        EXPECT_EQ(error, ProtectedMessagePayloadError(ProtectedMessagePayloadError::Case::unsupportedVersion, 2));
    }
}

TEST_F(OutboxItemTests, TheStartUpPassSealsEveryItemOrNone) {
    auto first = legacyItem();
    auto leftover = legacyItem();
    leftover.protectLegacyPayload();
    leftover.object().set("subject", std::string("still in the clear"));
    context().save();

    EXPECT_EQ(OutboxItem::protectLegacyOutboxPayloads(context()), 2);
    EXPECT_FALSE(context().hasChanges()) << "saved";
    EXPECT_EQ(leftover.decodeProtectedPayload().draft.subject, "Minutes") << "resealed from its payload";
    EXPECT_EQ(OutboxItem::protectLegacyOutboxPayloads(context()), 0);

    auto second = legacyItem();
    auto broken = legacyItem();
    addPreparedDelivery(broken, "");
    context().save();
    expectVerificationFailed([&] { OutboxItem::protectLegacyOutboxPayloads(context()); });
    EXPECT_FALSE(context().hasChanges());
    EXPECT_FALSE(second.protectedPayloadData());
    EXPECT_EQ(second.object().string("subject"), "Minutes");
    EXPECT_TRUE(first.protectedPayloadData());
}

TEST_F(OutboxItemTests, RelocatedAttachmentPathsAreResealedAndOthersLeftAlone) {
    auto item = legacyItem();
    LazyLocalFileKey key;
    const auto relocate = [](const std::string& path) -> std::optional<std::string> {
        return path == "o/m.pdf" ? std::optional<std::string>("/data/o/m.pdf") : std::nullopt;
    };
    EXPECT_TRUE(item.relocateAttachmentPaths(relocate, key)) << "a legacy row is sealed on the way";
    EXPECT_TRUE(varek::store::PostLoadPasses::hasClearedLegacyPayloadColumns(item.object()));
    EXPECT_EQ(item.decodeProtectedPayload(key).attachments.at(0).localPath, "/data/o/m.pdf");

    const auto sealed = item.protectedPayloadData();
    EXPECT_FALSE(item.relocateAttachmentPaths(relocate, key));
    EXPECT_EQ(item.protectedPayloadData(), sealed);
}
