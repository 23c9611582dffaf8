#include "varek/services/search/MailSearchHitResolution.h"

#include "../../model/ModelStoreFixture.h"

#include <gtest/gtest.h>

using namespace varek;
using namespace varek::services;

namespace {

class MailSearchHitResolutionTest : public model::testing::ModelStoreFixture {};

TEST_F(MailSearchHitResolutionTest, RemoteHitsResolveOnlyToRowsOfTheSameServerMessage) {
    auto account = makeAccount();
    auto inbox = makeMailbox(account, "INBOX");
    inbox.setUidValidity(7);
    auto archive = makeMailbox(account, "Archive");
    auto plain = makeMessage(inbox, 1);
    auto movedHere = makeMessage(inbox, 2);
    movedHere.setPendingActionRaw(std::string("move"));
    movedHere.setPendingDestinationMailboxPath(std::string("INBOX"));
    auto movingAway = makeMessage(inbox, 3);
    movingAway.setPendingActionRaw(std::string("move"));
    movingAway.setPendingDestinationMailboxPath(std::string("Archive"));
    auto deleting = makeMessage(inbox, 4);
    deleting.setPendingActionRaw(std::string("delete"));
    auto noEpoch = makeMessage(archive, 1);
    context().save();

    auto hit = [&](const model::Mailbox& box, std::optional<std::uint32_t> uidValidity, std::uint32_t uid) {
        return MailSearchHit{RemoteMessageKey{account.id(), box.id(), uidValidity, uid}, {}};
    };
    const auto localID = store::Uuid::random();
    const std::vector<MailSearchHit> hits{hit(inbox, 7, 1),
                                          hit(inbox, 7, 2),
                                          hit(inbox, 7, 3),
                                          hit(inbox, 7, 4),
                                          hit(inbox, 7, 99),
                                          hit(archive, std::nullopt, 1),
                                          MailSearchHit{MailSearchHit::Local{localID}, {}},
                                          MailSearchHit{MailSearchHit::Local{plain.id()}, {}}};
    EXPECT_EQ(resolveMessages(hits, context()),
              (std::unordered_set<Uuid>{plain.id(), movingAway.id(), deleting.id(), noEpoch.id(), localID}));

    // After a new UIDVALIDITY, hits of the old epoch resolve to nothing.
    inbox.setUidValidity(8);
    EXPECT_EQ(resolveMessages({hit(inbox, 7, 1), hit(archive, 0, 1)}, context()).size(), 0u);
    EXPECT_TRUE(resolveMessages({}, context()).empty());
}

} // namespace
