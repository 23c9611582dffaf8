#include "varek/services/threading/ConversationMembership.h"

#include "varek/services/threading/ConversationRepositoryError.h"

#include "../../model/ModelStoreFixture.h"

#include <gtest/gtest.h>

using namespace varek;
using namespace varek::services;

namespace {

TEST(ConversationKeysTest, ThreadIdentifiersNameMessagesOfTheirOwnAccountOnly) {
    const auto account = *store::Uuid::parse("0E1F2A3B-4C5D-4E6F-8A9B-0C1D2E3F4A5B");
    const std::string own = "account:0e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b:";
    struct Case {
        std::optional<std::string> threadId;
        bool withAccount;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, true, std::nullopt},
        {"  ", true, std::nullopt},
        {"thread:" + std::string(64, 'a'), true, std::nullopt},
        {own + "<Root@Host>", true, "root@host"},
        {"  ACCOUNT:0E1F2A3B-4C5D-4E6F-8A9B-0C1D2E3F4A5B:<Root@Host> ", true, "root@host"},
        {own + "thread:abc", true, std::nullopt},
        {"account:11111111-2222-4333-8444-555555555555:root@host", true, std::nullopt},
        {"account:11111111-2222-4333-8444-555555555555:root@host", false,
         "account:11111111-2222-4333-8444-555555555555:root@host"},
        {"<Plain@Host>", true, "plain@host"},
        {own + "<>", true, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(threadKeyMessageID(c.threadId, c.withAccount ? std::optional(account) : std::nullopt), c.expected)
            << c.threadId.value_or("(none)");
    }
}

class ConversationMembershipTest : public model::testing::ModelStoreFixture {
protected:
    void SetUp() override {
        ModelStoreFixture::SetUp();
        inbox = makeMailbox(makeAccount(), "INBOX");
    }

    model::Message message(std::optional<std::string> messageId, std::optional<std::string> inReplyTo = std::nullopt,
                           store::StringList references = {}) {
        auto m = makeMessage(inbox);
        m.setMessageId(std::move(messageId));
        m.setInReplyTo(std::move(inReplyTo));
        m.setReferences(std::move(references));
        return m;
    }

    ConversationMembershipState stateWith(std::string key) {
        ConversationMembershipState state;
        state.knownKeys.insert(std::move(key));
        return state;
    }

    std::optional<model::Mailbox> inbox;
};

TEST_F(ConversationMembershipTest, LaterPassesAbsorbCandidatesConnectedLate) {
    auto y = message("<y>", "<x>");
    auto x = message("<x>", "<k>");
    auto stranger = message("<s>");
    auto bare = message(std::nullopt);
    auto state = stateWith("k");
    absorbConnectedMessages({y, stranger, x, bare}, state);
    EXPECT_EQ(state.members.size(), 2u);
    EXPECT_TRUE(state.members.contains(x.id()) && state.members.contains(y.id()));
    EXPECT_EQ(state.knownKeys, (ConversationKeys{"k", "x", "y"}));

    // A member is not absorbed again, even with new keys.
    x.setReferences({"<new>"});
    absorbConnectedMessages({x}, state);
    EXPECT_FALSE(state.knownKeys.contains("new"));
}

TEST_F(ConversationMembershipTest, MembersAreLimitedAtFiveThousand) {
    std::vector<model::Message> candidates;
    for (std::size_t i = 0; i < ConversationLimits::maximumMembers; ++i)
        candidates.push_back(message(std::nullopt, "<k>"));
    auto state = stateWith("k");
    absorbConnectedMessages(candidates, state);
    EXPECT_EQ(state.members.size(), ConversationLimits::maximumMembers);

    try {
        absorbConnectedMessages({message(std::nullopt, "<k>")}, state);
        FAIL() << "the 5,001st member was accepted";
    } catch (const ConversationRepositoryError& error) {
        EXPECT_EQ(error.kind(), ConversationRepositoryError::Case::conversationTooLarge);
    }
}

TEST_F(ConversationMembershipTest, KeysAreLimitedAtTwentyThousand) {
    auto references = [](int message, int count) {
        store::StringList list;
        for (int i = 0; i < count; ++i)
            list.push_back("<r" + std::to_string(message) + "." + std::to_string(i) + ">");
        return list;
    };
    std::vector<model::Message> candidates;
    for (int i = 0; i < 10; ++i)
        candidates.push_back(message(std::nullopt, "<k>", references(i, 1999)));
    candidates.push_back(message(std::nullopt, "<k>", references(10, 9)));
    auto state = stateWith("k");
    absorbConnectedMessages(candidates, state);
    EXPECT_EQ(state.knownKeys.size(), ConversationLimits::maximumKeys);

    EXPECT_THROW(absorbConnectedMessages({message("<one-more>", "<k>")}, state), ConversationRepositoryError);
}

} // namespace
