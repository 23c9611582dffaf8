#include "varek/model/compose/LocalDraftProtection.h"

#include "varek/model/outbox/OutboxItem.h"
#include "varek/model/startup/StartupPasses.h"
#include "varek/platform/InMemoryKeychain.h"
#include "varek/platform/SystemKeychain.h"
#include "varek/store/persistence/PostLoadPasses.h"

#include "../ModelStoreFixture.h"

using namespace varek::model;
using Case = ProtectedLocalDraftPayloadError::Case;

namespace {

class LocalDraftProtectionTests : public varek::model::testing::ModelStoreFixture {
protected:
    void SetUp() override {
        ModelStoreFixture::SetUp();
        varek::platform::SystemKeychain::shared().setKeychain(std::make_shared<varek::platform::InMemoryKeychain>());
        account.emplace(makeAccount());
        drafts.emplace(makeMailbox(*account, "Drafts", "drafts"));
    }
    void TearDown() override { varek::platform::SystemKeychain::shared().setKeychain(nullptr); }

    // A local draft as stored before protection: its content in clear columns.
    Message legacyDraft(const std::optional<Mailbox>& mailbox, std::string subject = "Plans") {
        auto draft = makeMessage(mailbox, 0);
        draft.setIsDraft(true);
        draft.setSubject(std::move(subject));
        draft.setSnippet("Shall we");
        draft.setToAddresses({"Ann <ann@example.com>"});
        draft.setTextBody("Shall we meet?");
        draft.setThreadId("thread-1");
        return draft;
    }

    static std::optional<Case> failure(const std::function<void()>& work) {
        try {
            work();
        } catch (const ProtectedLocalDraftPayloadError& error) {
            return error.kind();
        }
        return std::nullopt;
    }

    std::optional<EmailAccount> account;
    std::optional<Mailbox> drafts;
};

} // namespace

TEST_F(LocalDraftProtectionTests, OnlyUnsentDraftsInADraftsMailboxAreLocal) {
    auto draft = legacyDraft(drafts);
    EXPECT_TRUE(isLocalOnlyDraft(draft));
    EXPECT_EQ(draftAccountID(draft), account->id());
    draft.setUid(1);
    EXPECT_FALSE(isLocalOnlyDraft(draft));
    for (const char* role : {"Drafts", "sent"}) {
        EXPECT_FALSE(isLocalOnlyDraft(legacyDraft(makeMailbox(*account, role, role)))) << role;
    }
    auto homeless = legacyDraft(std::nullopt);
    EXPECT_FALSE(isLocalOnlyDraft(homeless));
    EXPECT_EQ(failure([&] { draftAccountID(homeless); }), Case::missingOwner);
}

TEST_F(LocalDraftProtectionTests, ClearColumnsBecomeAPayload) {
    auto draft = legacyDraft(drafts);
    auto payload = localDraftPayloadFromMessage(draft);
    EXPECT_EQ(payload.body, "Shall we meet?");
    EXPECT_EQ(payload.composeFormat, ComposeFormat::plainText);
    EXPECT_FALSE(payload.isHTML);
    ASSERT_EQ(payload.to.size(), 1u);
    EXPECT_EQ(payload.to[0], (ProtectedLocalDraftRecipient{std::nullopt, "Ann <ann@example.com>"}));
    EXPECT_EQ(payload.threadID, "thread-1");

    draft.setHtmlBody("<p>Shall we meet?</p>");
    payload = localDraftPayloadFromMessage(draft);
    EXPECT_EQ(payload.body, "<p>Shall we meet?</p>");
    EXPECT_TRUE(payload.isHTML);
    EXPECT_EQ(payload.composeFormat, ComposeFormat::richText);

    draft.setHtmlBody(std::nullopt);
    draft.setTextBody(std::nullopt);
    EXPECT_EQ(localDraftPayloadFromMessage(draft).body, "");
}

TEST_F(LocalDraftProtectionTests, ReadingUsesTheMemoOnlyForTheBytesItCameFrom) {
    auto draft = legacyDraft(drafts);
    EXPECT_EQ(failure([&] { decodeProtectedLocalDraftPayload(draft); }), Case::missingPayload);

    LazyLocalFileKey key;
    const auto payload = localDraftPayloadFromMessage(draft);
    applyProtectedLocalDraftPayload(draft, payload, payload.sealVerified(draft.id(), account->id(), key));
    EXPECT_TRUE(varek::store::PostLoadPasses::hasClearedLegacyDraftColumns(draft.object()));

    // Remembered: a payload under another owner still reads from the memo.
    draft.setMailbox(makeMailbox(makeAccount("other@example.com"), "Drafts", "drafts"));
    EXPECT_EQ(decodeProtectedLocalDraftPayload(draft), payload);

    // Other bytes are opened, and these belong to the first account.
    auto edited = payload;
    edited.subject = "Plans, again";
    draft.object().set("protectedLocalDraftPayloadData", edited.sealVerified(draft.id(), account->id(), key));
    EXPECT_EQ(failure([&] { decodeProtectedLocalDraftPayload(draft); }), Case::verificationFailed);
    draft.setMailbox(drafts);
    EXPECT_EQ(decodeProtectedLocalDraftPayload(draft), edited);

    draft.setUid(5);
    EXPECT_EQ(failure([&] { decodeProtectedLocalDraftPayload(draft); }), Case::notLocalDraft);
}

TEST_F(LocalDraftProtectionTests, TheLegacyPassSealsEveryLocalDraftOrNone) {
    EXPECT_EQ(protectLegacyDrafts(context()), 0);

    auto first = legacyDraft(drafts, "one");
    auto orphan = legacyDraft(makeMailbox(makeAccount("x@example.com"), "Drafts", "drafts"), "two");
    orphan.mailbox()->setAccount(std::nullopt);
    auto third = legacyDraft(drafts, "three");
    auto sent = legacyDraft(makeMailbox(*account, "Sent", "sent"), "four");
    context().save();

    EXPECT_EQ(failure([&] { protectLegacyDrafts(context()); }), Case::missingOwner);
    for (auto* draft : {&first, &orphan, &third}) {
        EXPECT_FALSE(draft->object().optionalBytes("protectedLocalDraftPayloadData"));
        EXPECT_FALSE(draft->subject().empty());
    }

    orphan.mailbox()->setAccount(*account);
    context().save();
    EXPECT_EQ(protectLegacyDrafts(context()), 3);
    EXPECT_FALSE(context().hasChanges()) << "saved";
    EXPECT_EQ(decodeProtectedLocalDraftPayload(third).subject, "three");
    EXPECT_EQ(sent.subject(), "four") << "not in a drafts mailbox";
    EXPECT_EQ(protectLegacyDrafts(context()), 0);
}

TEST_F(LocalDraftProtectionTests, LegacyPassesProtectAndTheProofOpensDraftsAndOutboxItems) {
    legacyDraft(drafts);
    auto item = OutboxItem::insert(context());
    item.setAccountId(account->id());
    item.setCreatedAt(varek::store::now());
    item.object().set("subject", std::string("queued"));
    item.object().set("body", std::string("text"));
    context().save();

    EXPECT_EQ(protectLegacyDrafts(context()), 1);
    EXPECT_EQ(OutboxItem::protectLegacyOutboxPayloads(context()), 1);
    const auto accountID = account->id();
    context().reset(); // the proof reads what was saved, without the memo
    EXPECT_NO_THROW(StartupPasses::verifyProtectedPayloads(context()));

    // A sealed payload moved onto another item does not pass the proof.
    auto items = context().fetch(varek::store::FetchRequest("OutboxItem"));
    ASSERT_EQ(items.size(), 1u);
    auto copy = OutboxItem::insert(context());
    copy.setAccountId(accountID);
    copy.setCreatedAt(varek::store::now());
    copy.setProtectedPayload(*OutboxItem(*items[0]).protectedPayloadData(), 1);
    EXPECT_ANY_THROW(StartupPasses::verifyProtectedPayloads(context()));
}
