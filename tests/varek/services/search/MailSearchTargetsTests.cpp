#include "varek/services/search/MailSearchTargets.h"

#include "../../model/ModelStoreFixture.h"

#include <gtest/gtest.h>

using namespace varek;
using namespace varek::services;
using model::MailSearchLocationScope;

namespace {

class MailSearchTargetsTest : public model::testing::ModelStoreFixture {
protected:
    void SetUp() override {
        ModelStoreFixture::SetUp();
        auto first = makeAccount("a@example.com");
        first.setId(*store::Uuid::parse("10000000-0000-4000-8000-000000000000"));
        auto second = makeAccount("b@example.com");
        second.setId(*store::Uuid::parse("20000000-0000-4000-8000-000000000000"));
        second.setIsEnabled(false);
        auto archive = makeAccount("archive@example.com");
        archive.setId(*store::Uuid::parse("30000000-0000-4000-8000-000000000000"));
        archive.setAccountKindRaw(std::string("localArchive"));
        archive.setArchiveImportStateRaw(std::string("committed"));
        auto staging = makeAccount("staging@example.com");
        staging.setId(*store::Uuid::parse("00000000-0000-4000-8000-000000000000"));
        staging.setAccountKindRaw(std::string("localArchive"));
        staging.setArchiveImportStateRaw(std::string("staging"));

        work10 = makeMailbox(first, "Work 10");
        work9 = makeMailbox(first, "Work 9");
        work9->setUidValidity(9);
        firstInbox = makeMailbox(first, "INBOX", "inbox");
        secondInbox = makeMailbox(second, "INBOX", "inbox");
        secondSent = makeMailbox(second, "Sent", "sent");
        archived = makeMailbox(archive, "Imported", "inbox");
        staged = makeMailbox(staging, "Importing", "inbox");
        orphan = makeMailbox(first, "Orphan");
        orphan->object().setToOne("account", nullptr);
        all = {*staged, *work10, *secondSent, *archived, *firstInbox, *work9, *secondInbox, *orphan};
    }

    std::vector<std::string> paths(MailSearchLocationScope scope, const std::optional<model::Mailbox>& current,
                                   bool unified) {
        std::vector<std::string> result;
        for (const auto& target : makeSearchTargets(scope, current, all, unified))
            result.push_back(target.mailboxPath);
        return result;
    }

    std::optional<model::Mailbox> work9, work10, firstInbox, secondInbox, secondSent, archived, staged, orphan;
    std::vector<model::Mailbox> all;
};

TEST_F(MailSearchTargetsTest, ScopesSelectAndOrderTargets) {
    using V = std::vector<std::string>;
    EXPECT_EQ(paths(MailSearchLocationScope::currentMailbox, work9, false), V{"Work 9"});
    EXPECT_EQ(paths(MailSearchLocationScope::currentMailbox, staged, false), V{});
    EXPECT_EQ(paths(MailSearchLocationScope::currentMailbox, std::nullopt, false), V{});
    EXPECT_EQ(paths(MailSearchLocationScope::currentAccount, work10, false), (V{"INBOX", "Work 9", "Work 10"}));
    EXPECT_EQ(paths(MailSearchLocationScope::currentAccount, secondSent, false), (V{"INBOX", "Sent"}));
    EXPECT_EQ(paths(MailSearchLocationScope::allAccounts, std::nullopt, false),
              (V{"INBOX", "Work 9", "Work 10", "INBOX", "Sent", "Imported"}));
    for (auto scope : {MailSearchLocationScope::currentMailbox, MailSearchLocationScope::currentAccount})
        EXPECT_EQ(paths(scope, work9, true), (V{"INBOX", "INBOX", "Imported"}));
    EXPECT_EQ(paths(MailSearchLocationScope::allAccounts, work9, true).size(), 6u);
}

TEST_F(MailSearchTargetsTest, OnlyEnabledServerAccountsSearchTheServer) {
    const auto targets = makeSearchTargets(MailSearchLocationScope::allAccounts, std::nullopt, all, false);
    ASSERT_EQ(targets.size(), 6u);
    EXPECT_TRUE(targets[0].searchesServer);
    EXPECT_FALSE(targets[0].uidValidity);
    EXPECT_EQ(targets[1].uidValidity, 9u);
    EXPECT_FALSE(targets[3].searchesServer); // disabled
    EXPECT_FALSE(targets[5].searchesServer); // local archive
}

} // namespace
