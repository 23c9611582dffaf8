// The stored mailbox list following the server's list: rows matched by
// path, a special mailbox followed to its new path with its messages, and
// rows of unlisted mailboxes removed only in a full sync.
#include "SyncTestSupport.h"

#include <algorithm>

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;
using model::MailboxType;

namespace {

IMAPMailboxInfo entry(std::string path, MailboxType role = MailboxType::other,
                      std::optional<bool> subscribed = std::nullopt) {
    IMAPMailboxInfo info;
    info.name = path;
    info.path = std::move(path);
    info.delimiter = "/";
    info.specialUse = role;
    info.isSubscribed = subscribed;
    return info;
}

class MailboxListSyncTest : public SyncStoreTest {
protected:
    void SetUp() override {
        engine = makeEngine(nullptr);
        account = onMain([this] { return addAccount(sharedDovecot(), "alice").object().objectId(); });
    }

    store::ObjectId mailbox(const std::string& path, const std::string& role = "other") {
        return onMain([&] {
            return addMailbox(model::EmailAccount(view_->existingObject(account)), path, role).object().objectId();
        });
    }

    // Applies `entries` and saves; returns the removed message ids.
    std::vector<store::Uuid> apply(const std::vector<IMAPMailboxInfo>& entries, bool removeVanished) {
        return onMain([&] {
            auto removed =
                engine->applyMailboxList(entries, model::EmailAccount(view_->existingObject(account)), removeVanished);
            view_->save();
            return removed;
        });
    }

    // path -> (role, sort order, message count) of the stored rows.
    std::map<std::string, std::tuple<std::string, std::int64_t, std::int64_t>> rows() {
        return onMain([&] {
            std::map<std::string, std::tuple<std::string, std::int64_t, std::int64_t>> result;
            for (const auto& row : model::EmailAccount(view_->existingObject(account)).mailboxes()) {
                if (!row.isLive()) continue;
                result[row.path()] = {row.specialUseRaw(), row.sortOrder(),
                                      static_cast<std::int64_t>(row.messages().size())};
            }
            return result;
        });
    }

    std::unique_ptr<SyncEngine> engine;
    store::ObjectId account;
};

TEST_F(MailboxListSyncTest, ASpecialMailboxListedUnderANewPathKeepsItsRowAndMessages) {
    const auto sent = mailbox("Sent", "sent");
    seedStoredMessages(sent, 3);
    apply({entry("INBOX", MailboxType::inbox), entry("Sent Items", MailboxType::sent)}, true);
    using Row = std::tuple<std::string, std::int64_t, std::int64_t>;
    EXPECT_EQ(rows(), (std::map<std::string, Row>{{"INBOX", {"inbox", 0, 0}}, {"Sent Items", {"sent", 2, 3}}}));
    EXPECT_EQ(storedMessageCount(sent), 3);
}

TEST_F(MailboxListSyncTest, ARenamedUserMailboxIsReplacedOnlyInAFullSync) {
    const auto old = mailbox("Projects/Old");
    seedStoredMessages(old, 4);
    const auto listed = std::vector<IMAPMailboxInfo>{entry("Projects/New")};

    EXPECT_TRUE(apply(listed, false).empty());
    EXPECT_EQ(rows().size(), 2u) << "a quick sync removes nothing";

    const auto removed = apply(listed, true);
    EXPECT_EQ(removed.size(), 4u) << "the removed messages are reported";
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows().count("Projects/New"), 1u);
    EXPECT_EQ(storedMessageCount(old), 0);
}

TEST_F(MailboxListSyncTest, CanonicallyEquivalentSpellingsAreOnePath) {
    const auto stored = mailbox("Caf\u00e9");
    seedStoredMessages(stored, 2);
    EXPECT_TRUE(apply({entry("Cafe\u0301")}, true).empty()) << "the decomposed spelling names the stored row";
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(storedMessageCount(stored), 2);
}

TEST_F(MailboxListSyncTest, RolesAreNeitherDemotedNorSharedAndProtectedRowsStay) {
    mailbox("Old Trash", "trash");
    mailbox("Archive", "archive");
    mailbox("Junk", "junk");
    apply({entry("Trash", MailboxType::trash), entry("Bin", MailboxType::trash), entry("Junk")}, true);
    const auto stored = rows();
    EXPECT_EQ(stored.count("Old Trash"), 0u) << "the first trash entry took the unlisted trash row";
    EXPECT_EQ(std::get<0>(stored.at("Trash")), "trash");
    EXPECT_EQ(std::get<0>(stored.at("Bin")), "trash") << "the second one got a new row";
    EXPECT_EQ(std::get<0>(stored.at("Junk")), "junk") << "an entry without a role does not demote";
    EXPECT_EQ(std::get<1>(stored.at("Junk")), 3);
    EXPECT_EQ(stored.count("Archive"), 1u) << "a protected role survives not being listed";
}

TEST_F(MailboxListSyncTest, AnUnchangedListLeavesTheViewContextClean) {
    mailbox("INBOX", "inbox");
    const auto list = std::vector<IMAPMailboxInfo>{entry("INBOX", MailboxType::inbox, true), entry("Notes")};
    apply(list, true);
    EXPECT_FALSE(onMain([&] {
        engine->applyMailboxList(list, model::EmailAccount(view_->existingObject(account)), true);
        return view_->hasChanges();
    }));
    // An entry without subscription information keeps the stored state.
    apply({entry("INBOX", MailboxType::inbox), entry("Notes")}, true);
    EXPECT_EQ(onMain([&] {
                  for (const auto& row : model::EmailAccount(view_->existingObject(account)).mailboxes())
                      if (row.path() == "INBOX") return row.isSubscribedRaw();
                  return std::optional<bool>();
              }),
              std::optional<bool>(true));
}

TEST_F(MailboxListSyncTest, ChildMailboxesAreLinkedToTheirParents) {
    apply({entry("Projects"), entry("Projects/2026"), entry("Projects/2026/Q1")}, true);
    const auto parents = onMain([&] {
        std::map<std::string, std::string> result;
        for (const auto& row : model::EmailAccount(view_->existingObject(account)).mailboxes())
            result[row.path()] = row.parent() ? row.parent()->path() : "";
        return result;
    });
    EXPECT_EQ(parents, (std::map<std::string, std::string>{
                           {"Projects", ""}, {"Projects/2026", "Projects"}, {"Projects/2026/Q1", "Projects/2026"}}));
}

// "Bad&Jjo" is not modified UTF-7 and reads as itself; "Bad&-Jjo" decodes to
// the same text. Dovecot refuses the first name, so a scripted server lists
// both. Each stays its own row, and every command names the mailbox by the
// bytes the server listed.
TEST_F(MailboxListSyncTest, ServerNamesThatDecodeAlikeStayTwoRowsEachAddressedByItsOwnName) {
    const std::string caps = "IMAP4rev1 MOVE UIDPLUS UNSELECT";
    const auto select = [](const std::string& validity) -> std::vector<std::string> {
        return {"C:STATUS",
                "S:* STATUS INBOX (MESSAGES 1 UNSEEN 0)",
                "S:{tag} OK",
                "C:SELECT",
                "S:* 1 EXISTS",
                "S:* OK [UIDVALIDITY " + validity + "] ok",
                "S:* OK [UIDNEXT 9] ok",
                "S:{tag} OK [READ-WRITE] selected"};
    };
    const auto list = [](bool withBoth) -> std::vector<std::string> {
        std::vector<std::string> steps{"C:LIST", R"(S:* LIST () "/" "INBOX")"};
        if (withBoth) steps.push_back(R"(S:* LIST () "/" "Bad&Jjo")");
        steps.insert(steps.end(), {R"(S:* LIST () "/" "Bad&-Jjo")", "S:{tag} OK", "C:LSUB",
                                   R"(S:* LSUB () "/" "Bad&-Jjo")", "S:{tag} OK"});
        return steps;
    };
    std::vector<std::string> script{"S:* OK [CAPABILITY " + caps + "] scripted", "C:LOGIN",
                                    "S:{tag} OK [CAPABILITY " + caps + "] welcome"};
    for (const auto& part : std::vector<std::vector<std::string>>{list(true), select("7"), {"C:UID MOVE", "S:* OK [COPYUID 11 1 5] moved",
                                                       "S:* 1 EXPUNGE", "S:{tag} OK done"},
                             select("11"), {"C:UID MOVE", "S:* OK [COPYUID 7 5 2] moved", "S:* 1 EXPUNGE",
                                            "S:{tag} OK done", "C:UNSELECT", "S:{tag} OK", "C:DELETE", "S:{tag} OK"},
                             list(false)})
        script.insert(script.end(), part.begin(), part.end());
    testkit::ImapScriptServer server({script});
    auto service = scriptedService(server);
    run([](std::shared_ptr<IMAPService> service) -> asio::awaitable<void> {
        co_await service->connect();
        co_await service->login("user", "secret");
    }(service));

    apply(run(service->listMailboxes()), true);
    // server name -> (path, subscribed) of the stored rows.
    const auto stored = [&] {
        return onMain([&] {
            std::map<std::string, std::pair<std::string, std::optional<bool>>> result;
            for (const auto& row : model::EmailAccount(view_->existingObject(account)).mailboxes())
                if (row.isLive()) result[row.serverName().value_or("")] = {row.path(), row.isSubscribedRaw()};
            return result;
        });
    };
    using Row = std::pair<std::string, std::optional<bool>>;
    EXPECT_EQ(stored(), (std::map<std::string, Row>{
                            {"INBOX", {"INBOX", false}}, {"Bad&Jjo", {"Bad&Jjo", false}}, {"Bad&-Jjo", {"Bad&Jjo", true}}}));
    const auto found = onMain([&]() -> std::optional<IMAPMailboxAddress> {
        for (const auto& row : model::EmailAccount(view_->existingObject(account)).mailboxes())
            if (row.serverName() == "Bad&Jjo") return IMAPMailboxAddress::of(row);
        return std::nullopt;
    });
    ASSERT_TRUE(found);
    const auto target = *found;

    EXPECT_EQ(run(service->moveMessages({1}, "INBOX", 7, target)).destinationUIDValidity, 11u);
    run(service->moveMessages({5}, target, 11, "INBOX"));
    run(service->deleteMailbox(target));
    apply(run(service->listMailboxes()), true);
    EXPECT_EQ(stored(), (std::map<std::string, Row>{{"INBOX", {"INBOX", false}}, {"Bad&-Jjo", {"Bad&Jjo", true}}}));

    std::vector<std::string> named;
    for (const auto& line : server.clientLines()) {
        const auto space = line.find(' ');
        const auto command = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
        if (command == "SELECT" || command == "DELETE" || command == "UID")
            named.push_back(line.substr(line.find(' ', space + 1) + 1));
    }
    EXPECT_EQ(named, (std::vector<std::string>{"INBOX", "MOVE 1 Bad&Jjo", "Bad&Jjo", "MOVE 5 INBOX", "Bad&Jjo"}));
}

} // namespace
