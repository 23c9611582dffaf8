#include "varek/model/actions/MessageDeletionPolicy.h"

#include "varek/model/entities/MessageListDensity.h"

#include "../ModelStoreFixture.h"

using namespace varek;
using namespace varek::model;

namespace {

class MessageDeletionPolicyTest : public model::testing::ModelStoreFixture {};

TEST_F(MessageDeletionPolicyTest, CountsMessagesThatWouldBeDeletedForGood) {
    auto withTrash = makeAccount();
    auto inbox = makeMailbox(withTrash, "INBOX", "inbox");
    auto trash = makeMailbox(withTrash, "Trash", "trash");
    auto junk = makeMailbox(withTrash, "Junk", "junk");
    auto withoutTrash = makeAccount("bare@example.com");
    auto bareInbox = makeMailbox(withoutTrash, "INBOX", "inbox");
    auto accountless = makeMailbox(withTrash, "Loose");
    accountless.setAccount(std::nullopt);

    struct Case {
        const char* name;
        std::vector<Message> messages;
        MessageDeletionPolicy expected;
    };
    const std::vector<Case> cases{
        {"nothing", {}, {0, 0}},
        {"inbox with trash", {makeMessage(inbox)}, {1, 0}},
        {"junk with trash", {makeMessage(junk)}, {1, 1}},
        {"trash", {makeMessage(trash)}, {1, 1}},
        {"inbox without trash", {makeMessage(bareInbox)}, {1, 1}},
        {"mailbox without account", {makeMessage(accountless)}, {1, 0}},
        {"no mailbox", {makeMessage(std::nullopt)}, {1, 0}},
        {"mixed", {makeMessage(trash), makeMessage(inbox), makeMessage(trash)}, {3, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageDeletionPolicy::forMessages(c.messages), c.expected) << c.name;
}

TEST_F(MessageDeletionPolicyTest, ConfirmationTexts) {
    struct Case {
        MessageDeletionPolicy policy;
        const char* title;
        const char* message;
    };
    const std::vector<Case> cases{
        {{1, 1},
         "Permanently Delete 1 Message?",
         "This message will be permanently deleted. This action cannot be undone."},
        {{4, 4},
         "Permanently Delete 4 Messages?",
         "These 4 messages will be permanently deleted. This action cannot be undone."},
        {{3, 2},
         "Delete 3 Messages?",
         "2 of 3 messages will be permanently deleted and cannot be undone. The remaining message will be moved to "
         "Trash."},
        {{5, 1},
         "Delete 5 Messages?",
         "1 of 5 messages will be permanently deleted and cannot be undone. The remaining 4 messages will be moved to "
         "Trash."},
        {{1, 0},
         "Delete 1 Message?",
         "0 of 1 messages will be permanently deleted and cannot be undone. The remaining message will be moved to "
         "Trash."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.policy.confirmationTitle(), c.title);
        EXPECT_EQ(c.policy.confirmationMessage(), c.message);
    }
}

TEST(MessageListDensityTest, RawValuesAndNames) {
    for (MessageListDensity density : allMessageListDensities)
        EXPECT_EQ(messageListDensityFromRawValue(rawValue(density)), density);
    for (const char* text : {"", "Compact", "dense", "comfortable "})
        EXPECT_FALSE(messageListDensityFromRawValue(text)) << text;
    EXPECT_EQ(displayName(MessageListDensity::comfortable), "Comfortable");
    EXPECT_EQ(displayName(MessageListDensity::compact), "Compact");
    EXPECT_EQ(rawValue(defaultMessageListDensity), "comfortable");
}

} // namespace
