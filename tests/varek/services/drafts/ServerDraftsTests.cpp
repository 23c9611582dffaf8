// A server draft opened as a local working copy: its body and attachments
// made local, the copy continuing the draft's identity, and every change
// made meanwhile stopping the copy.
#include "varek/services/drafts/ServerDrafts.h"

#include "varek/foundation/VarekError.h"
#include "varek/services/drafts/ServerDraftAttachments.h"
#include "varek/services/drafts/ServerDraftConversionSource.h"
#include "varek/services/drafts/ServerDraftLocalCopySaving.h"
#include "varek/store/TransactionalMutation.h"

#include "../sync/CoordinatorServerFixture.h"

#include <fstream>

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;
using foundation::VarekError;
namespace fs = std::filesystem;
namespace keys = store::keys::message;

namespace {

// Stands in for the compose model's save: writes a local draft row with the
// hook inside the transaction, as the compose layer does.
class RecordingSaver : public ServerDraftLocalCopySaving {
public:
    std::function<void(store::ObjectContext&)> beforeSave;
    std::vector<std::shared_ptr<model::DraftComposition>> drafts;

    asio::awaitable<Outcome> saveLocalCopy(std::shared_ptr<store::ObjectContext> context,
                                           std::shared_ptr<model::DraftComposition> draft,
                                           store::SecureAttachmentFileStore&, SaveHook hook) override {
        drafts.push_back(draft);
        if (beforeSave) beforeSave(*context);
        std::optional<std::string> failure;
        std::optional<model::Message> saved;
        try {
            saved = store::saveTransactionally(*context, [&] {
                auto row = model::Message::insert(*context);
                row.setUid(0);
                row.setIsDraft(true);
                row.setSubject(draft->subject.peek());
                row.setFromAddress(draft->senderEmailAddress().value_or(""));
                row.setTextBody(draft->body.peek());
                row.setSnippet("");
                row.setDate(store::now());
                row.setReceivedDate(store::now());
                hook(row);
                return std::optional<model::Message>(row);
            });
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!saved) co_return Outcome{std::nullopt, failure};
        co_return Outcome{saved, std::nullopt};
    }
};

std::string draftWithAttachments() {
    return "From: Bob <bob@varek.test>\r\nTo: carol@varek.test\r\nSubject: Quarterly plan\r\n"
           "Date: Tue, 1 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nServer body\r\n"
           "--b1\r\nContent-Type: text/plain; name=\"b-notes.txt\"\r\n"
           "Content-Disposition: attachment; filename=\"b-notes.txt\"\r\n\r\nserver notes\r\n"
           "--b1\r\nContent-Type: text/plain; name=\"A-plan.txt\"\r\n"
           "Content-Disposition: attachment; filename=\"A-plan.txt\"\r\n\r\nserver plan\r\n"
           "--b1--\r\n";
}

class ServerDraftCopyTest : public CoordinatorServerTest {
protected:
    void TearDown() override {
        CoordinatorServerTest::TearDown();
        if (!folder.empty()) fs::remove_all(folder);
    }

    void start(SyncCoordinator::MessageBodyLoader loader = {}) {
        startCoordinator(sharedDovecot(), std::move(loader));
        onMain([&] {
            coordinator->drafts().setServerDraftLocalCopySaver(saver);
            return 0;
        });
        folder = fs::temp_directory_path() / ("varek-draft-copy-" + store::Uuid::random().toString());
        fs::create_directories(folder / "Drafts");
        onMain([&] {
            coordinator->drafts().setServerDraftAttachmentFolders({folder / "Drafts", {folder}});
            return 0;
        });
    }

    // bob's draft with two attachments in a new mailbox at `path` on the server.
    IMAPService::AppendedDraft appendServerDraft(const std::string& path) {
        auto imap = dovecotService();
        run(signIn(imap));
        run(imap->createMailbox(path));
        const auto appended = run(imap->appendDraftRevision(draftWithAttachments(), path));
        run(imap->disconnect());
        EXPECT_TRUE(appended.uid && appended.uidValidity);
        return appended;
    }

    // A stored server draft of `account` in a Drafts mailbox at `path`.
    store::ObjectId addServerDraft(const store::ObjectId& account, const std::string& path, std::uint32_t uidValidity,
                                   std::uint32_t uid, bool bodyFetched) {
        return onMain([&] {
            auto drafts = addMailbox(accountRow(account), path, "drafts");
            drafts.setUidValidity(uidValidity);
            auto message = model::Message::insert(*view_);
            message.setUid(uid);
            message.setIsDraft(true);
            message.setSubject("Quarterly plan");
            message.setFromAddress("Bob <BOB@varek.test>");
            message.setToAddresses({"carol@varek.test"});
            message.setCcAddresses({"dave@varek.test", "erin@varek.test"});
            message.setInReplyTo(std::string("<earlier@varek.test>"));
            message.setReferences({"<first@varek.test>", "<earlier@varek.test>"});
            message.setSnippet("");
            message.setDate(store::now());
            message.setReceivedDate(store::now());
            message.setBodyFetched(bodyFetched);
            message.setTextBody(std::string("Local body"));
            message.setHasAttachments(true);
            message.setMailbox(drafts);
            message.object().set(keys::remoteDraftStableID, stableID);
            message.object().set(keys::remoteDraftGeneration, std::int64_t{3});
            message.object().set(keys::remoteDraftContentHash, std::string("hash-3"));
            view_->save();
            return message.object().objectId();
        });
    }

    // Attachment rows of the draft, with a local path each where given.
    void addAttachmentRows(const store::ObjectId& draft,
                           const std::vector<std::tuple<std::string, std::string, std::optional<fs::path>>>& rows) {
        onMain([&] {
            auto message = model::Message(view_->existingObject(draft));
            std::vector<model::IMAPAttachmentInfo> parts;
            for (const auto& [name, part, path] : rows)
                parts.push_back({name, "text/plain", 0, part, std::nullopt});
            message.reconcileAttachments(parts, *view_);
            for (auto* row : message.object().toMany("attachments")) {
                for (const auto& [name, part, path] : rows) {
                    if (row->get(store::keys::attachment::partId) == part && path)
                        row->set(store::keys::attachment::localPath, path->string());
                }
            }
            view_->save();
            return 0;
        });
    }

    fs::path writeFile(const std::string& name, const std::string& content) {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // The copy's failure, or none when it opened.
    std::exception_ptr open(const store::ObjectId& draft) {
        return failureOf([&] {
            return objectIDOf(
                coordinator->drafts().openServerDraftAsLocalCopy(model::Message(view_->existingObject(draft))));
        });
    }

    std::int64_t localDraftCount() {
        return onMain([&] {
            return view_->count(store::FetchRequest("Message", store::Predicate::equal("uid", std::int64_t{0})));
        });
    }

    bool holdsNoLease() {
        return onMain([&] { return coordinator->activeAccountActivities.peek().empty(); });
    }

    static asio::awaitable<store::ObjectId> objectIDOf(asio::awaitable<model::Message> work) {
        co_return (co_await std::move(work)).object().objectId();
    }

    static std::string text(const model::PendingAttachment& attachment) {
        return std::string(attachment.data.begin(), attachment.data.end());
    }

    std::shared_ptr<RecordingSaver> saver = std::make_shared<RecordingSaver>();
    fs::path folder;
    const store::Uuid stableID = store::Uuid::random();
};

TEST_F(ServerDraftCopyTest, ADraftFetchedFromTheServerBecomesALocalCopyThatKeepsItsIdentity) {
    start();
    const auto path = freshMailbox("drafts");
    const auto appended = appendServerDraft(path);

    const auto account = addServerAccount("bob");
    const auto draft = addServerDraft(account, path, *appended.uidValidity, *appended.uid, false);
    const auto localID = resultOf([&] {
        return objectIDOf(
            coordinator->drafts().openServerDraftAsLocalCopy(model::Message(view_->existingObject(draft))));
    });

    ASSERT_EQ(saver->drafts.size(), 1u);
    const auto& composed = *saver->drafts.front();
    EXPECT_EQ(composed.subject.peek(), "Quarterly plan");
    EXPECT_NE(composed.body.peek().find("Server body"), std::string::npos) << composed.body.peek();
    EXPECT_FALSE(composed.isHTML.peek());
    EXPECT_FALSE(composed.includeSignature.peek());
    ASSERT_EQ(composed.cc.peek().size(), 2u);
    EXPECT_EQ(composed.cc.peek()[1].address, "erin@varek.test");
    EXPECT_EQ(composed.references.peek(),
              (std::optional<std::vector<std::string>>{{"<first@varek.test>", "<earlier@varek.test>"}}));
    const auto& attachments = composed.attachments.peek();
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[0].filename, "A-plan.txt") << "in name order, letter case aside";
    EXPECT_EQ(text(attachments[0]), "server plan");
    EXPECT_EQ(text(attachments[1]), "server notes");

    onMain([&] {
        const auto local = model::Message(view_->existingObject(localID));
        auto& row = local.object();
        EXPECT_EQ(row.optional(keys::remoteDraftStableID), stableID);
        EXPECT_EQ(row.optional(keys::remoteDraftGeneration), 3);
        EXPECT_EQ(row.optional(keys::remoteDraftContentHash), "hash-3");
        EXPECT_EQ(row.optional(keys::remoteDraftSyncStateRaw), "synchronized");
        EXPECT_EQ(local.remoteDraftServerIdentity(),
                  (model::RemoteDraftServerIdentity{*appended.uidValidity, *appended.uid}));
        const auto server = model::Message(view_->existingObject(draft));
        EXPECT_TRUE(server.bodyFetched());
        EXPECT_EQ(server.object().toMany("attachments").size(), 2u) << "the fetch made the attachment rows";
        return 0;
    });
    EXPECT_TRUE(holdsNoLease());
}

TEST_F(ServerDraftCopyTest, OnlyLocalFilesInsideTheApplicationsFoldersAreReadTheRestIsDownloaded) {
    start();
    const auto path = freshMailbox("drafts");
    const auto appended = appendServerDraft(path);

    const auto outside = fs::temp_directory_path() / ("varek-outside-" + store::Uuid::random().toString());
    std::ofstream(outside, std::ios::binary) << "private file of the user";
    fs::create_symlink(outside, folder / "link.txt");

    const auto account = addServerAccount("bob");
    const auto draft = addServerDraft(account, path, *appended.uidValidity, *appended.uid, true);
    // Part 3 is A-plan.txt, part 2 b-notes.txt on the server.
    addAttachmentRows(
        draft, {{"A-plan.txt", "3", writeFile("plan.txt", "local plan")}, {"b-notes.txt", "2", folder / "link.txt"}});
    ASSERT_FALSE(open(draft));
    const auto& attachments = saver->drafts.at(0)->attachments.peek();
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(text(attachments[0]), "local plan");
    EXPECT_EQ(text(attachments[1]), "server notes") << "a link out of our folders is not followed";

    for (const auto& elsewhere : {outside, folder / ".." / outside.filename()}) {
        addAttachmentRows(draft, {{"A-plan.txt", "3", elsewhere}, {"b-notes.txt", "2", std::nullopt}});
        ASSERT_FALSE(open(draft));
        EXPECT_EQ(text(saver->drafts.back()->attachments.peek().at(0)), "server plan") << elsewhere;
    }
    fs::remove(outside);
}

TEST_F(ServerDraftCopyTest, TheAttachmentsMayTotalTwentyFiveMebibytesAndNoMore) {
    start();
    // Nothing here may touch the network: the account's server is unreachable.
    const auto account = addServerAccount("bob", false);
    const auto draft = addServerDraft(account, "Drafts", 7, 41, true);
    const auto half = std::string(13'107'200, 'x');
    addAttachmentRows(draft,
                      {{"one.bin", "2", writeFile("one.bin", half)}, {"two.bin", "3", writeFile("two.bin", half)}});
    ASSERT_FALSE(open(draft));
    EXPECT_EQ(saver->drafts.at(0)->attachments.peek().size(), 2u);

    writeFile("two.bin", half + "y");
    const auto failure = open(draft);
    try {
        std::rethrow_exception(failure);
    } catch (const VarekError& error) {
        EXPECT_EQ(error.code(), VarekError::Code::invalidData);
        EXPECT_EQ(error.context(), "The server draft's attachments exceed Varek's local draft limit");
    }
    EXPECT_EQ(saver->drafts.size(), 1u) << "nothing is saved past the limit";
    EXPECT_TRUE(holdsNoLease());
}

TEST_F(ServerDraftCopyTest, AGenerationBumpedWhileTheBodyLoadsStopsTheCopy) {
    // The loader stands for the network wait during which a sync stores a
    // newer revision of the draft.
    std::optional<store::ObjectId> draft;
    start([&](model::EmailAccountSnapshot, std::uint32_t, std::string) -> asio::awaitable<IMAPMessageBody> {
        model::Message(view_->existingObject(*draft)).object().set(keys::remoteDraftGeneration, std::int64_t{4});
        IMAPMessageBody body;
        body.textBody = "Fetched";
        co_return body;
    });
    const auto account = addServerAccount("bob", false);
    draft = addServerDraft(account, "Drafts", 7, 41, false);
    EXPECT_THROW(std::rethrow_exception(open(*draft)), ServerDraftConversionSource::Unavailable);
    EXPECT_TRUE(saver->drafts.empty());
    EXPECT_EQ(localDraftCount(), 0);
    EXPECT_TRUE(holdsNoLease());
}

TEST_F(ServerDraftCopyTest, AMailboxRenamedBeforeTheSaveRollsTheCopyBack) {
    start();
    const auto account = addServerAccount("bob", false);
    const auto draft = addServerDraft(account, "Drafts", 7, 41, true);
    onMain([&] {
        model::Message(view_->existingObject(draft)).setHasAttachments(false);
        view_->save();
        return 0;
    });
    saver->beforeSave = [&](store::ObjectContext&) {
        model::Message(view_->existingObject(draft)).mailbox()->setPath("Old Drafts");
    };
    const auto failure = open(draft);
    try {
        std::rethrow_exception(failure);
    } catch (const VarekError& error) {
        EXPECT_EQ(error.code(), VarekError::Code::fileSystemError);
        EXPECT_EQ(error.context(), ServerDraftConversionSource::Unavailable().what());
    }
    EXPECT_EQ(localDraftCount(), 0) << "the hook's refusal rolled the save back";
}

TEST_F(ServerDraftCopyTest, AStoredBodyOpensWithoutTheNetworkInItsOwnFormat) {
    start();
    const auto account = addServerAccount("bob", false);
    const auto html = addServerDraft(account, "Drafts", 7, 41, true);
    const auto emptyHTML = addServerDraft(account, "Drafts2", 7, 42, true);
    onMain([&] {
        for (const auto& id : {html, emptyHTML})
            model::Message(view_->existingObject(id)).setHasAttachments(false);
        model::Message(view_->existingObject(html)).setHtmlBody(std::string("<p>Hello <b>Carol</b></p>"));
        model::Message(view_->existingObject(emptyHTML)).setHtmlBody(std::string());
        view_->save();
        return 0;
    });
    ASSERT_FALSE(open(html));
    const auto& rich = *saver->drafts.back();
    EXPECT_TRUE(rich.isHTML.peek());
    EXPECT_EQ(rich.composeFormat.peek(), model::ComposeFormat::richText);
    EXPECT_NE(rich.body.peek().find("<b>Carol</b>"), std::string::npos) << rich.body.peek();

    ASSERT_FALSE(open(emptyHTML));
    const auto& plain = *saver->drafts.back();
    EXPECT_FALSE(plain.isHTML.peek());
    EXPECT_EQ(plain.composeFormat.peek(), model::ComposeFormat::plainText);
    EXPECT_EQ(plain.body.peek(), "Local body");
}

TEST_F(ServerDraftCopyTest, EncryptedDraftsAndForeignSendersAreRefused) {
    start();
    const auto account = addServerAccount("bob", false);
    const auto plain = addServerDraft(account, "Drafts", 7, 41, true);
    const auto encrypted = addServerDraft(account, "Drafts2", 7, 42, true);
    onMain([&] {
        for (const auto& id : {plain, encrypted})
            model::Message(view_->existingObject(id)).setHasAttachments(false);
        model::Message(view_->existingObject(encrypted)).setIsEncrypted(true);
        view_->save();
        return 0;
    });
    const auto encryptedFailure = open(encrypted);
    try {
        std::rethrow_exception(encryptedFailure);
    } catch (const VarekError& error) {
        EXPECT_EQ(error.code(), VarekError::Code::operationNotSupported);
        EXPECT_EQ(error.context(), "Encrypted server drafts cannot be converted into editable content");
    }
    EXPECT_FALSE(open(plain)) << "a local body without attachments opens without the network";

    // Once the account has identities, its own address no longer counts.
    onMain([&] {
        auto identity = model::EmailIdentity::insert(*view_);
        identity.setDisplayName("Bob at work");
        identity.setEmailAddress("bob.work@varek.test");
        accountRow(account).addIdentity(identity);
        view_->save();
        return 0;
    });
    EXPECT_THROW(std::rethrow_exception(open(plain)), ServerDraftConversionSource::SenderUnavailable);
    EXPECT_TRUE(holdsNoLease());
}

} // namespace
