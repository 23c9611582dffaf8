// Rules on mail as it arrives, the whole way: a delivery to Dovecot, a sync
// of the account, the rule acting on the stored message, and the queued
// change reaching the server.
#include "varek/model/rules/MessageRule.h"

#include "../sync/SyncCoordinatorFixture.h"
#include "support/Command.h"

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

// The IMAP flags doveadm reports for the message of that subject.
std::string serverFlags(const std::string& login, const std::string& subject) {
    const auto result = testkit::runCommand({"doveadm", "-c", coordinatorDovecot().configPath(), "fetch", "-u", login,
                                             "flags", "mailbox", "INBOX", "header", "Subject", subject});
    return result.output;
}

TEST_F(SyncCoordinatorDovecotTest, ARuleFlagsNewMailAfterTheSyncAndTheFlagReachesTheServer) {
    auto& server = coordinatorDovecot();
    const auto alice = mailAccount("alice");
    const auto marker = "rules " + store::Uuid::random().toString();
    onMain([&] {
        model::SmartFolderRule condition;
        condition.id = store::Uuid::random();
        condition.field = model::RuleField::subject;
        condition.value = marker;
        auto rule = model::MessageRule::create(*view_, "Flag the marked", {condition});
        rule.setAction(model::MessageRuleAction::flag);
        view_->save();
        return 0;
    });
    server.append("alice", "INBOX", plainMessage(marker + " flag me"));
    server.append("alice", "INBOX", plainMessage("unmarked " + store::Uuid::random().toString()));

    onMainAwait([](std::shared_ptr<SyncCoordinator> coordinator, model::EmailAccount account) -> asio::awaitable<int> {
        co_await coordinator->syncAccount(account, SyncMode::full);
        co_return 0;
    }(coordinator, onMain([&] { return std::optional(accountRow(alice)); }).value()));

    const auto flagged = [&] {
        return onMain([&] {
            std::map<std::string, bool> state;
            if (auto inbox = coordinator->fetchMailboxByPath(alice, "INBOX")) {
                for (const auto& message : inbox->messages())
                    state[message.subject()] = message.isFlagged();
            }
            return state;
        });
    };
    ASSERT_TRUE(varek::testing::waitUntil([&] { return flagged()[marker + " flag me"]; }))
        << "the new message's rule ran after it was stored";
    for (const auto& [subject, isFlagged] : flagged()) {
        if (subject.rfind("unmarked", 0) == 0) {
            EXPECT_FALSE(isFlagged) << subject;
        }
    }
    EXPECT_TRUE(varek::testing::waitUntil([&] {
        return serverFlags("alice", marker + " flag me").find("\\Flagged") != std::string::npos;
    })) << "the queued flag was replayed on the server";
    EXPECT_TRUE(varek::testing::waitUntil([&] {
        return onMain([&] {
            return view_->count(store::FetchRequest("PendingRuleEvaluation")) == 0 &&
                   coordinator->activeAccountActivities.peek().empty();
        });
    })) << "every evaluation finished and every lease ended";
}

} // namespace
