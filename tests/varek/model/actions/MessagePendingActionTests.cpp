#include "varek/model/actions/MessagePendingAction.h"

#include "../ModelStoreFixture.h"

#include <set>

using namespace varek::model;

namespace {

class MessagePendingActionTests : public varek::model::testing::ModelStoreFixture {
protected:
    std::set<std::string> subjectsMatching(const varek::store::Predicate& predicate) {
        std::set<std::string> subjects;
        for (auto* row : context().fetch(varek::store::FetchRequest("Message", predicate))) {
            subjects.insert(Message(*row).subject());
        }
        return subjects;
    }
};

} // namespace

TEST_F(MessagePendingActionTests, QueriesFindUnfailedActionsOfTheAccountAndPath) {
    auto mine = makeAccount("me@example.com");
    auto theirs = makeAccount("them@example.com");
    auto inbox = makeMailbox(mine, "INBOX", "inbox");
    auto theirInbox = makeMailbox(theirs, "INBOX", "inbox");
    struct Seed {
        const char* subject;
        Mailbox* mailbox;
        std::optional<std::string> action;
        std::optional<std::string> status;
        std::optional<std::string> source;
        std::optional<std::string> destination;
    };
    const std::vector<Seed> seeds = {
        {"move", &inbox, "move", std::nullopt, "INBOX", "Archive"},
        {"failed move", &inbox, "move", "failed", "INBOX", "Archive"},
        {"queued copy into", &inbox, "copy", "queued", "Work", "INBOX"},
        {"move from inbox in lower case", &inbox, "move", "processing", "inbox", std::nullopt},
        {"no action", &inbox, std::nullopt, std::nullopt, "INBOX", std::nullopt},
        {"their move", &theirInbox, "move", std::nullopt, "INBOX", std::nullopt},
    };
    for (const auto& seed : seeds) {
        auto message = makeMessage(*seed.mailbox);
        message.setSubject(seed.subject);
        message.setPendingActionRaw(seed.action);
        message.setPendingActionStatusRaw(seed.status);
        message.setPendingSourceMailboxPath(seed.source);
        message.setPendingDestinationMailboxPath(seed.destination);
    }
    context().save();

    using Subjects = std::set<std::string>;
    EXPECT_EQ(subjectsMatching(pendingActionPredicate(std::nullopt)),
              (Subjects{"move", "queued copy into", "move from inbox in lower case", "their move"}));
    EXPECT_EQ(subjectsMatching(pendingActionPredicate(mine.id())),
              (Subjects{"move", "queued copy into", "move from inbox in lower case"}));
    EXPECT_EQ(subjectsMatching(pendingMovePredicate(mine.id(), "INBOX")), (Subjects{"move"}));
    EXPECT_EQ(subjectsMatching(pendingMoveSourcePredicate(mine.id(), "INBOX")), (Subjects{"move", "queued copy into"}));
    EXPECT_EQ(subjectsMatching(pendingMovePredicate(theirs.id(), "INBOX")), (Subjects{"their move"}));

    EXPECT_EQ(messagePendingActionStatusFromRawValue("awaitingSync"), MessagePendingActionStatus::awaitingSync);
    EXPECT_FALSE(messagePendingActionStatusFromRawValue("Queued"));
    // The stored kinds, exact: "remove" is the enum's name, never a raw value.
    EXPECT_EQ(rawValue(MessagePendingAction::remove), "delete");
    EXPECT_EQ(messagePendingActionFromRawValue("move"), MessagePendingAction::move);
    EXPECT_EQ(messagePendingActionFromRawValue("delete"), MessagePendingAction::remove);
    for (const char* other : {"remove", "Move", "copy", ""}) {
        EXPECT_FALSE(messagePendingActionFromRawValue(other)) << other;
    }
    EXPECT_FALSE(messagePendingActionFromRawValue(std::nullopt));
}
