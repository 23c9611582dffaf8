#include "varek/model/compose/ComposeRequest.h"

#include "varek/model/entities/RecordJson.h"
#include "varek/model/outbox/OutboxItem.h"

#include "../ModelStoreFixture.h"

using namespace varek::model;
using varek::foundation::MailtoData;

namespace {

class ComposeRequestTests : public varek::model::testing::ModelStoreFixture {
protected:
    static MailtoData mailto() {
        MailtoData data;
        data.to = {"ann@example.com"};
        data.subject = "Hello";
        data.attachments = {{"invite.ics", "text/calendar", std::string("BEGIN:\0VCALENDAR", 16)}};
        return data;
    }

    static ComposeRequest decoded(const std::string& json) { return ComposeRequest::fromJson(parseRecordJson(json)); }
};

const std::string someID = "0A0B0C0D-1111-4222-8333-444455556666";
const std::string otherID = "9A0B0C0D-1111-4222-8333-444455556666";

} // namespace

TEST_F(ComposeRequestTests, NormalisationKeepsOnlyWhatTheModeAllows) {
    const auto uuid = [](const std::string& text) { return *Uuid::parse(text); };
    struct Row {
        const char* name;
        std::string json;
        std::function<void(const ComposeRequest&)> check;
    };
    const std::string mailtoJson = R"("mailto":{"to":[],"cc":[],"bcc":[],"subject":"s","body":"b","attachments":[]})";
    const std::vector<Row> rows = {
        {"reply drops the rest",
         R"({"id":")" + someID + R"(","mode":"reply","replyMessageID":")" + otherID + R"(","draftMessageID":")" +
             otherID + R"(","outboxItemID":")" + otherID + R"(",)" + mailtoJson + R"(,"senderAccountID":")" + otherID +
             R"("})",
         [&](const ComposeRequest& r) {
             EXPECT_EQ(r.replyMessageID(), uuid(otherID));
             EXPECT_FALSE(r.draftMessageID() || r.outboxItemID() || r.mailto() || r.senderAccountID());
         }},
        {"outbox item wins over a draft",
         R"({"id":")" + someID + R"(","mode":"new","outboxItemID":")" + otherID + R"(","draftMessageID":")" + someID +
             R"("})",
         [&](const ComposeRequest& r) {
             EXPECT_TRUE(r.isEditingOutboxItem());
             EXPECT_FALSE(r.isReopeningDraft());
         }},
        {"a draft URI wins over mailto",
         R"({"id":")" + someID + R"(","mode":"new","draftMessageObjectIDURI":"varek-store://x/Message/p1",)" +
             mailtoJson + "}",
         [&](const ComposeRequest& r) {
             EXPECT_TRUE(r.isReopeningDraft());
             EXPECT_FALSE(r.mailto());
         }},
        {"an identity needs its account",
         R"({"id":")" + someID + R"(","mode":"new",)" + mailtoJson + R"(,"senderIdentityID":")" + otherID + R"("})",
         [&](const ComposeRequest& r) {
             EXPECT_TRUE(r.mailto());
             EXPECT_FALSE(r.senderIdentityID());
         }},
        {"a sender needs mailto",
         R"({"id":")" + someID + R"(","mode":"new","senderAccountID":")" + otherID + R"(","unknown":1})",
         [&](const ComposeRequest& r) { EXPECT_FALSE(r.senderAccountID()); }},
        {"reply in a new request",
         R"({"id":")" + someID + R"(","mode":"new","replyMessageID":")" + otherID +
             R"(","replyMessageObjectIDURI":null})",
         [&](const ComposeRequest& r) { EXPECT_EQ(r, ComposeRequest(uuid(someID), ComposeMode::newMessage)); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto request = decoded(row.json);
        row.check(request);
        EXPECT_EQ(decoded(request.encoded()), request);
    }
    for (const auto* bad : {R"({"id":"0A0B0C0D-1111-4222-8333-444455556666"})",
                            R"({"id":"0A0B0C0D-1111-4222-8333-444455556666","mode":"Reply"})", R"({"mode":"new"})",
                            R"({"id":"0A0B0C0D-1111-4222-8333-444455556666","mode":"new","outboxItemID":7})"}) {
        EXPECT_THROW(decoded(bad), RecordDecodingError) << bad;
    }
}

TEST_F(ComposeRequestTests, APrefillRoundTripsWithItsSenderAndAttachmentBytes) {
    const auto account = Uuid::random(), identity = Uuid::random();
    ComposeRequest request(Uuid::random(), ComposeMode::newMessage,
                           {.mailto = mailto(), .senderAccountID = account, .senderIdentityID = identity});
    const auto back = decoded(request.encoded());
    EXPECT_EQ(back, request);
    EXPECT_EQ(back.mailto()->attachments.at(0).data, mailto().attachments[0].data);
    EXPECT_EQ(std::hash<ComposeRequest>()(back), std::hash<ComposeRequest>()(request));

    // A prefill handed over with text that is not UTF-8 still keys a window.
    auto damaged = mailto();
    damaged.attachments[0].filename = "invite\xFF.ics";
    ComposeRequest odd(request.id(), ComposeMode::newMessage, {.mailto = damaged});
    EXPECT_NE(std::hash<ComposeRequest>()(odd), std::hash<ComposeRequest>()(request));
}

TEST_F(ComposeRequestTests, FactoriesNameStoredRowsByIdAndPermanentURI) {
    auto account = makeAccount();
    auto message = makeMessage(makeMailbox(account, "INBOX", "inbox"));
    const auto unsaved = ComposeRequest::forMessage(message, ComposeMode::reply);
    EXPECT_FALSE(unsaved.replyMessageObjectIDURI()) << "a temporary identity has no URI";
    EXPECT_EQ(unsaved.replyMessageID(), message.id());
    EXPECT_NE(ComposeRequest::forMessage(message, ComposeMode::reply), unsaved) << "each reply its own window";

    context().save();
    const auto reply = ComposeRequest::forMessage(message, ComposeMode::replyAll);
    ASSERT_TRUE(reply.replyMessageObjectIDURI());
    EXPECT_EQ(ComposeRequest::resolveSourceMessage(reply.replyMessageObjectIDURI(), reply.replyMessageID(), context()),
              message);
    const auto fresh = ComposeRequest::forMessage(message, ComposeMode::newMessage);
    EXPECT_EQ(fresh, ComposeRequest(fresh.id(), ComposeMode::newMessage));

    const auto draft = ComposeRequest::forDraft(message);
    EXPECT_TRUE(draft.isReopeningDraft());
    EXPECT_EQ(draft.draftMessageID(), message.id());

    auto item = OutboxItem::insert(context());
    EXPECT_EQ(ComposeRequest::forOutboxItem(item), ComposeRequest::forOutboxItemID(item.id()));
    EXPECT_EQ(ComposeRequest::forOutboxItem(item).id(), item.id());
}

TEST_F(ComposeRequestTests, SourceMessagesResolveByURIThenById) {
    auto account = makeAccount();
    auto inbox = makeMailbox(account, "INBOX", "inbox");
    auto message = makeMessage(inbox);
    auto other = makeMessage(inbox);
    context().save();
    const auto uriOf = [&](varek::store::ManagedObject& object) {
        return context().store().uriRepresentation(object.objectId());
    };
    EXPECT_EQ(ComposeRequest::resolveSourceMessage(uriOf(inbox.object()), message.id(), context()), message)
        << "a mailbox URI falls back to the id";
    EXPECT_EQ(ComposeRequest::resolveSourceMessage(uriOf(other.object()), message.id(), context()), message)
        << "a message with another id falls back to the id";
    EXPECT_EQ(ComposeRequest::resolveSourceMessage(uriOf(other.object()), std::nullopt, context()), other);
    EXPECT_EQ(ComposeRequest::resolveSourceMessage("varek-store://elsewhere/Message/p1", std::nullopt, context()),
              std::nullopt);
    EXPECT_EQ(ComposeRequest::resolveSourceMessage(std::nullopt, std::nullopt, context()), std::nullopt);
    context().deleteObject(message.object());
    EXPECT_EQ(ComposeRequest::resolveSourceMessage(std::nullopt, message.id(), context()), std::nullopt);
}

TEST_F(ComposeRequestTests, APinnedSenderMustBeAvailable) {
    auto account = makeAccount();
    account.setIsEnabled(true);
    auto identity = EmailIdentity::insert(context());
    identity.setDisplayName("Alias");
    identity.setEmailAddress("alias@example.com");
    account.addIdentity(identity);
    auto gone = EmailIdentity::insert(context());
    gone.setDisplayName("Old");
    gone.setEmailAddress("old@example.com");
    account.addIdentity(gone);
    context().save();

    const auto pinned = [&](std::optional<Uuid> accountID, std::optional<Uuid> identityID) {
        return ComposeRequest(Uuid::random(), ComposeMode::newMessage,
                              {.mailto = MailtoData{}, .senderAccountID = accountID, .senderIdentityID = identityID});
    };
    EXPECT_EQ(pinned(std::nullopt, std::nullopt).resolveSenderIdentity({}),
              std::make_pair(std::optional<EmailAccount>(), std::optional<EmailIdentity>()));
    EXPECT_EQ(pinned(account.id(), std::nullopt).resolveSenderIdentity({account}).first, account);
    EXPECT_EQ(pinned(account.id(), identity.id()).resolveSenderIdentity({account}).second, identity);
    EXPECT_THROW(pinned(account.id(), Uuid::random()).resolveSenderIdentity({account}),
                 ComposeRequest::SenderUnavailable);
    EXPECT_THROW(pinned(account.id(), std::nullopt).resolveSenderIdentity({}), ComposeRequest::SenderUnavailable);
    context().deleteObject(gone.object());
    EXPECT_THROW(pinned(account.id(), gone.id()).resolveSenderIdentity({account}), ComposeRequest::SenderUnavailable);

    account.setAccountKindRaw("localArchive");
    EXPECT_THROW(pinned(account.id(), std::nullopt).resolveSenderIdentity({account}),
                 ComposeRequest::SenderUnavailable);
    account.setAccountKindRaw(std::nullopt);
    account.setIsEnabled(false);
    EXPECT_THROW(pinned(account.id(), std::nullopt).resolveSenderIdentity({account}),
                 ComposeRequest::SenderUnavailable);
    account.setIsEnabled(true);
    context().deleteObject(account.object());
    EXPECT_THROW(pinned(account.id(), std::nullopt).resolveSenderIdentity({account}),
                 ComposeRequest::SenderUnavailable);
}
