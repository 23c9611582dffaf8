// The sync engine against the kit's Dovecot over a Drafts mailbox holding
// server revisions of local drafts.
#include "varek/model/compose/RemoteDraftCleanup.h"

#include "SyncEngineFixture.h"

#include <nlohmann/json.hpp>

using namespace varek::services;
using namespace varek::services::testing;
using varek::model::Message;
using varek::store::FetchRequest;
using varek::store::Predicate;
using varek::store::Uuid;
namespace keys = varek::store::keys::message;

namespace {

class SyncEngineRemoteDraft : public SyncEngineFixture {
protected:
    Message localDraft(const Uuid& stableID, std::int64_t generation, std::string hash) {
        auto row = Message::insert(*view);
        row.setUid(0);
        row.setIsDraft(true);
        row.setSubject("local draft");
        row.setFromAddress("bob@varek.test");
        row.setDate(varek::store::now());
        row.setSnippet("");
        row.setToAddresses({});
        row.setReceivedDate(varek::store::now());
        row.setMailbox(mailbox());
        row.object().set(keys::remoteDraftStableID, stableID);
        row.object().set(keys::remoteDraftGeneration, generation);
        row.object().set(keys::remoteDraftContentHash, std::move(hash));
        row.object().set(keys::remoteDraftSyncStateRaw, std::string("pendingUpload"));
        return row;
    }

    // Appends a revision with \Draft; `fields` are extra header lines.
    void appendRevision(const std::string& subject, const std::string& fields) {
        const std::string raw = "From: bob@varek.test\r\nSubject: " + subject + "\r\n" + fields +
                                "Date: Tue, 1 Dec 2026 10:00:00 +0000\r\n\r\nDraft body\r\n";
        run(imap->appendDraftRevision(raw, path));
    }

    static std::string identityFields(const Uuid& id, const std::string& generation, const std::string& hash) {
        return "X-Varek-Draft-ID: " + id.toString() + "\r\nX-Varek-Draft-Generation: " + generation +
               "\r\nx-varek-draft-hash: " + hash + "\r\n";
    }

    Message storedWithUID(std::int64_t uid) {
        auto rows = view->fetch(
            FetchRequest("Message", Predicate::equal("mailbox.path", path) && Predicate::equal("uid", uid)));
        return Message(*rows.at(0));
    }
};

TEST_F(SyncEngineRemoteDraft, ServerRevisionsBindSuppressOrConflictWithTheirLocalDrafts) {
    mailbox().setSpecialUseRaw("drafts");
    doveadm({"mailbox", "create", "-u", "bob", path});
    const auto a = Uuid::random(), b = Uuid::random(), c = Uuid::random(), shared = Uuid::random();
    const auto bound = localDraft(a, 2, "abc");
    const auto overtaken = localDraft(b, 1, "h1");
    const auto ahead = localDraft(c, 5, "h5");
    localDraft(shared, 1, "s");
    localDraft(shared, 1, "s");
    const auto restored = Uuid::random();
    const auto restoring = [&](std::int64_t generation) {
        auto& cleanup = view->insert("RemoteDraftCleanup");
        cleanup.set("id", Uuid::random());
        cleanup.set("draftID", Uuid::random());
        cleanup.set("accountID", account().id());
        cleanup.set("mailboxPath", path);
        cleanup.set("stableID", restored);
        cleanup.set("generation", generation);
        cleanup.set("contentHash", std::string("e"));
        cleanup.set("stateRaw", std::string("restoring"));
        cleanup.set("createdAt", varek::store::now());
        cleanup.set("updatedAt", varek::store::now());
    };
    restoring(4);
    restoring(5);
    view->save();

    appendRevision("same revision", identityFields(a, " +2 ", "ABC"));            // uid 1: binds
    appendRevision("newer revision", identityFields(b, "2", "h2"));               // uid 2: conflict, stored
    appendRevision("older revision", identityFields(c, "3", "h3"));               // uid 3: stale, not stored
    appendRevision("ambiguous", identityFields(shared, "1", "s"));                // uid 4: stored as a plain row
    appendRevision("id only", "X-Varek-Draft-ID: " + a.toString() + "\r\n");      // uid 5: left alone
    appendRevision("no identity", "");                                            // uid 6: synchronized
    appendRevision("generation 12a", identityFields(Uuid::random(), "12a", "h")); // uid 7: left alone

    appendRevision("restored", identityFields(restored, "4", "E"));
    auto result = sync(MailboxSyncMode::full());
    ASSERT_TRUE(result);
    view->save();
    const auto validity = *mailbox().uidValidity();
    EXPECT_EQ(storedUIDs(), (std::vector<std::int64_t>{0, 0, 0, 0, 0, 2, 4, 5, 6, 7, 8}));

    EXPECT_EQ(bound.remoteDraftServerIdentity(), std::optional(varek::model::RemoteDraftServerIdentity(validity, 1)));
    EXPECT_EQ(bound.object().optional(keys::remoteDraftMailboxPath), path);
    EXPECT_EQ(bound.object().optional(keys::remoteDraftSyncStateRaw), "pendingUpload") << "binding keeps the state";

    EXPECT_EQ(overtaken.object().optional(keys::remoteDraftSyncStateRaw), "conflict");
    EXPECT_EQ(overtaken.object().optional(keys::remoteDraftLastErrorCodeRaw), "staleGeneration");
    const auto conflict = [&] {
        const auto data = *overtaken.remoteDraftConflictData();
        return nlohmann::json::parse(data.begin(), data.end());
    };
    EXPECT_EQ(conflict()["reason"], "newerRevision");
    ASSERT_EQ(conflict()["observations"].size(), 1u);
    EXPECT_EQ(conflict()["observations"][0]["generation"], 2);
    EXPECT_EQ(conflict()["observations"][0]["binding"]["uid"], 2);
    EXPECT_EQ(storedWithUID(2).object().optional(keys::remoteDraftSyncStateRaw), "synchronized");
    EXPECT_EQ(storedWithUID(2).object().optional(keys::remoteDraftStableID), b);
    EXPECT_EQ(storedWithUID(2).object().optional(keys::remoteDraftGeneration), 2);

    EXPECT_FALSE(ahead.remoteDraftServerIdentity()) << "an older revision does not rebind the draft";
    EXPECT_EQ(ahead.object().optional(keys::remoteDraftSyncStateRaw), "pendingUpload");

    const auto cleanups = view->fetch(FetchRequest("RemoteDraftCleanup"));
    ASSERT_EQ(cleanups.size(), 1u) << "the restoration ends when its revision is back, the hash compared ignoring case";
    EXPECT_EQ(varek::model::RemoteDraftCleanup(*cleanups[0]).generation(), 5);
    EXPECT_FALSE(storedWithUID(5).object().optional(keys::remoteDraftSyncStateRaw)) << "a partial identity";
    EXPECT_FALSE(storedWithUID(7).object().optional(keys::remoteDraftSyncStateRaw)) << "an invalid generation";
    const auto plain = storedWithUID(6);
    EXPECT_EQ(plain.object().optional(keys::remoteDraftSyncStateRaw), "synchronized");
    EXPECT_EQ(plain.remoteDraftServerIdentity(), std::optional(varek::model::RemoteDraftServerIdentity(validity, 6)));

    ASSERT_TRUE(sync(MailboxSyncMode::full()));
    view->save();
    EXPECT_EQ(conflict()["observations"].size(), 1u) << "the same revision seen again is one observation";
    EXPECT_EQ(overtaken.object().optional(keys::remoteDraftSyncStateRaw), "conflict");
    EXPECT_EQ(storedUIDs(), (std::vector<std::int64_t>{0, 0, 0, 0, 0, 2, 4, 5, 6, 7, 8}));
}

} // namespace
