// The pinned identity of a server draft being copied locally, and the local
// reading of its attachments.
#include "varek/foundation/CancellationError.h"
#include "varek/services/drafts/ServerDraftAttachments.h"
#include "varek/services/drafts/ServerDraftConversionSource.h"
#include "varek/store/SecureLocalFileStore.h"

#include "../sync/SyncEngineFixture.h"
#include "../sync/SyncTestSupport.h"

#include <fstream>

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;
namespace fs = std::filesystem;
namespace keys = store::keys::message;

namespace {

class ServerDraftSourceTest : public SyncStoreTest {
protected:
    void SetUp() override {
        draftObject = onMain([this] {
            auto drafts = insertAccountAndMailbox(*view_, "Drafts");
            drafts.setSpecialUseRaw("drafts");
            drafts.setUidValidity(77);
            auto message = model::Message::insert(*view_);
            message.setUid(12);
            message.setIsDraft(true);
            message.setSubject("Plans");
            message.setFromAddress("Bob Example <BOB@Varek.test>");
            message.setSnippet("");
            message.setDate(store::now());
            message.setReceivedDate(store::now());
            message.setMailbox(drafts);
            message.object().set(keys::remoteDraftStableID, stableID);
            message.object().set(keys::remoteDraftGeneration, std::int64_t{4});
            message.object().set(keys::remoteDraftContentHash, std::string("hash-4"));
            view_->save();
            return message.object().objectId();
        });
    }

    model::Message draft() { return model::Message(view_->existingObject(draftObject)); }

    // A local draft row of the same account for the hook to write on.
    model::Message localCopy() {
        auto row = model::Message::insert(*view_);
        row.setUid(0);
        row.setIsDraft(true);
        row.setFromAddress("bob@varek.test");
        row.setSubject("");
        row.setSnippet("");
        row.setDate(store::now());
        row.setReceivedDate(store::now());
        row.setMailbox(draft().mailbox());
        return row;
    }

    store::ObjectId draftObject;
    const store::Uuid stableID = store::Uuid::random();
};

TEST_F(ServerDraftSourceTest, OnlyAServerUIDWithoutAQueuedMoveOrDeletionCanBePinned) {
    struct Case {
        std::int64_t uid;
        std::optional<std::string> pendingAction;
        bool pins;
    };
    const Case cases[] = {{0, std::nullopt, false},         {4'294'967'296, std::nullopt, false},
                          {12, std::string("move"), false}, {12, std::string("delete"), false},
                          {12, std::string("flag"), true},  {4'294'967'295, std::nullopt, true}};
    for (const auto& c : cases) {
        const bool pinned = onMain([&] {
            auto message = draft();
            message.setUid(c.uid);
            message.setPendingActionRaw(c.pendingAction);
            try {
                ServerDraftConversionSource::capture(message);
                return true;
            } catch (const ServerDraftConversionSource::Unavailable&) {
                return false;
            }
        });
        EXPECT_EQ(pinned, c.pins) << c.uid << " " << c.pendingAction.value_or("-");
    }
}

TEST_F(ServerDraftSourceTest, AnyChangeOfTheDraftItsMailboxOrItsAccountUnpinsIt) {
    using Change = std::function<void(model::Message&)>;
    const std::vector<std::pair<std::string, Change>> changes = {
        {"none", [](model::Message&) {}},
        {"a newer generation", [](model::Message& m) { m.object().set(keys::remoteDraftGeneration, std::int64_t{5}); }},
        {"another content hash",
         [](model::Message& m) { m.object().set(keys::remoteDraftContentHash, std::string("x")); }},
        {"a renamed mailbox", [](model::Message& m) { m.mailbox()->setPath("Old Drafts"); }},
        {"a renumbered mailbox", [](model::Message& m) { m.mailbox()->setUidValidity(78); }},
        {"a queued deletion", [](model::Message& m) { m.setPendingActionRaw(std::string("delete")); }},
        {"another IMAP host", [](model::Message& m) { m.mailbox()->account()->setImapHost("imap.elsewhere.test"); }},
        {"another From address", [](model::Message& m) { m.setFromAddress("alice@varek.test"); }},
        {"no longer a draft", [](model::Message& m) { m.setIsDraft(false); }},
        {"a deleted row", [this](model::Message& m) { view_->deleteObject(m.object()); }},
    };
    for (const auto& [name, change] : changes) {
        const bool current = onMain([&] {
            auto message = draft();
            const auto source = ServerDraftConversionSource::capture(message);
            change(message);
            bool result = true;
            try {
                source.requireCurrent(message, *view_);
            } catch (const ServerDraftConversionSource::Unavailable&) {
                result = false;
            }
            view_->rollback();
            return result;
        });
        EXPECT_EQ(current, name == "none") << name;
    }
}

TEST_F(ServerDraftSourceTest, ACancelledTaskFailsTheCheckWithCancellationNotUnavailable) {
    const auto source = onMain([this] { return ServerDraftConversionSource::capture(draft()); });
    auto task = foundation::spawnTask(
        main_.executor(),
        [](ServerDraftConversionSource source, store::ObjectId message,
           store::ObjectContext& context) -> asio::awaitable<void> {
            try {
                co_await foundation::sleepFor(std::chrono::hours(1));
            } catch (const foundation::CancellationError&) {}
            // The draft is unchanged: only the cancellation can fail this.
            co_await source.validateCurrent(model::Message(context.existingObject(message)), context);
        }(source, draftObject, *view_),
        nullptr);
    task.cancel();
    EXPECT_THROW(finish(std::move(task)), foundation::CancellationError);
}

TEST_F(ServerDraftSourceTest, TheHookGivesTheLocalCopyTheServerDraftsIdentity) {
    onMain([this] {
        const auto source = ServerDraftConversionSource::capture(draft());
        auto copy = localCopy();
        source.applyRemoteDraftIdentity(draft(), *view_, std::string("bob@varek.test"), copy);
        EXPECT_EQ(copy.object().optional(keys::remoteDraftStableID), stableID);
        EXPECT_EQ(copy.object().optional(keys::remoteDraftGeneration), 4);
        EXPECT_EQ(copy.object().optional(keys::remoteDraftContentHash), "hash-4");
        EXPECT_EQ(copy.object().optional(keys::remoteDraftMailboxPath), "Drafts");
        EXPECT_EQ(copy.remoteDraftServerIdentity(), (model::RemoteDraftServerIdentity{77, 12}));
        EXPECT_EQ(copy.object().optional(keys::remoteDraftSyncStateRaw), "synchronized");
        return 0;
    });
}

TEST_F(ServerDraftSourceTest, TheHookFillsGapsOfTheServerIdentityAndRefusesAnotherSender) {
    onMain([this] {
        auto message = draft();
        message.object().set(keys::remoteDraftStableID, std::optional<store::Uuid>());
        message.object().set(keys::remoteDraftGeneration, std::int64_t{-3});
        message.mailbox()->setUidValidity(std::nullopt);
        const auto source = ServerDraftConversionSource::capture(message);
        try {
            (void)source.uidValidity();
            ADD_FAILURE() << "a mailbox without UIDVALIDITY gave one";
        } catch (const foundation::VarekError& error) {
            EXPECT_EQ(error.code(), foundation::VarekError::Code::messageNotFound);
        }

        auto refused = localCopy();
        EXPECT_THROW(source.applyRemoteDraftIdentity(message, *view_, std::string("alice@varek.test"), refused),
                     ServerDraftConversionSource::SenderUnavailable);
        EXPECT_THROW(source.applyRemoteDraftIdentity(message, *view_, std::nullopt, refused),
                     ServerDraftConversionSource::SenderUnavailable);
        EXPECT_FALSE(refused.object().optional(keys::remoteDraftSyncStateRaw)) << "a refused hook wrote";

        auto copy = localCopy();
        source.applyRemoteDraftIdentity(message, *view_, std::string("<bob@varek.test>"), copy);
        EXPECT_TRUE(copy.object().optional(keys::remoteDraftStableID));
        EXPECT_EQ(copy.object().optional(keys::remoteDraftGeneration), 0);
        EXPECT_FALSE(copy.remoteDraftServerIdentity());
        view_->rollback();
        return 0;
    });
}

TEST_F(ServerDraftSourceTest, AttachmentsComeInNameOrderIgnoringCase) {
    const auto names = onMain([this] {
        auto message = draft();
        message.reconcileAttachments({{"b.txt", "text/plain", 1, "2", std::nullopt},
                                      {"C.txt", "text/plain", 1, "3", std::nullopt},
                                      {"A.txt", "text/plain", 1, "4", std::nullopt}},
                                     *view_);
        std::vector<std::string> result;
        for (const auto& descriptor : serverDraftAttachmentDescriptors(message))
            result.push_back(descriptor.filename + "@" + descriptor.partID);
        view_->rollback();
        return result;
    });
    EXPECT_EQ(names, (std::vector<std::string>{"A.txt@4", "b.txt@2", "C.txt@3"}));
}

TEST(ServerDraftAttachmentBudget, TheTotalMayReachTheLimitButNotPassIt) {
    ServerDraftAttachmentBudget budget;
    budget.add(13'107'200);
    budget.add(13'107'200);
    EXPECT_EQ(budget.total(), ServerDraftAttachmentBudget::limitBytes);
    EXPECT_THROW(budget.add(1), foundation::VarekError);

    ServerDraftAttachmentBudget other;
    other.add(13'107'201);
    try {
        other.add(13'107'200);
        ADD_FAILURE() << "one byte over the limit passed";
    } catch (const foundation::VarekError& error) {
        EXPECT_EQ(error.domain(), foundation::VarekError::Domain::system);
        EXPECT_EQ(error.code(), foundation::VarekError::Code::invalidData);
        EXPECT_EQ(error.context(), "The server draft's attachments exceed Varek's local draft limit");
    }
    EXPECT_THROW(other.add(std::numeric_limits<std::int64_t>::max()), foundation::VarekError);
    EXPECT_EQ(other.total(), 13'107'201);
}

class ServerDraftAttachmentFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("varek-draft-files-" + store::Uuid::random().toString());
        folders.drafts = root / "data" / "Drafts";
        folders.readable = {root / "data"};
        fs::create_directories(folders.drafts);
        fs::create_directories(root / "data" / "cache");
        fs::create_directories(root / "elsewhere");
        write(root / "data" / "cache" / "report.pdf", "cached bytes");
        write(root / "elsewhere" / "secret.txt", "not ours");
    }
    void TearDown() override { fs::remove_all(root); }

    static void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

    std::optional<std::string> read(const fs::path& file) {
        try {
            const auto bytes = readServerDraftAttachmentFile(file.string(), folders);
            return std::string(bytes.begin(), bytes.end());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    fs::path root;
    ServerDraftAttachmentFolders folders;
};

TEST_F(ServerDraftAttachmentFileTest, OnlyFilesThatResolveInsideTheApplicationsFoldersAreRead) {
    fs::create_symlink(root / "elsewhere" / "secret.txt", root / "data" / "cache" / "link.txt");
    fs::create_directory_symlink(root / "elsewhere", root / "data" / "linked-folder");
    const std::vector<std::pair<fs::path, std::optional<std::string>>> cases = {
        {root / "data" / "cache" / "report.pdf", "cached bytes"},
        {root / "data" / "cache" / "link.txt", std::nullopt},
        {root / "data" / "linked-folder" / "secret.txt", std::nullopt},
        {root / "data" / "cache" / ".." / ".." / "elsewhere" / "secret.txt", std::nullopt},
        {root / "elsewhere" / "secret.txt", std::nullopt},
        {fs::path("data/cache/report.pdf"), std::nullopt},
        {root / "data" / "cache" / "missing.pdf", std::nullopt},
    };
    for (const auto& [file, expected] : cases)
        EXPECT_EQ(read(file), expected) << file;
}

TEST_F(ServerDraftAttachmentFileTest, AFileInTheDraftsFolderIsOpenedOnlyAsASealedFile) {
    write(folders.drafts / "plain.txt", "plain text");
    EXPECT_EQ(read(folders.drafts / "plain.txt"), std::nullopt);

    const std::string text = "sealed bytes";
    store::SecureLocalFileStore::writeSealedFile(
        store::SecureLocalFileStore::seal(store::Bytes(text.begin(), text.end()),
                                          store::SecureLocalFileStore::loadOrCreateKey()),
        folders.drafts / "sealed.bin");
    EXPECT_EQ(read(folders.drafts / "sealed.bin"), text);
}

} // namespace
