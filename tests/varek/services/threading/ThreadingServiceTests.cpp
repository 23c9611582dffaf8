#include "varek/services/threading/ThreadingService.h"

#include "../../model/ModelStoreFixture.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace varek;
using services::ThreadingService;

namespace {

struct SubjectCase {
    const char* subject;
    const char* normalized;
};

TEST(ThreadingServiceKeys, SubjectsLoseReplyPrefixesAndListTagsInOrder) {
    const SubjectCase cases[] = {
        {"Hello", "hello"},
        {"RE: Hello", "hello"},
        {"Fwd: re: hello", "hello"},
        {"Re: [list] Hello", "hello"},
        {"AW: [list] Hello", "hello"},
        {"SV: Tr: FW: Antw: Hello", "hello"},
        {"RE: Fwd: re: Plan", "plan"},
        {"Re: [dev] Plan [2]", "plan"},
        // Prefixes are not stripped once tags are gone.
        {"[list] Re: Hello", "re: hello"},
        // Only the listed forms count; a blank before the colon breaks them.
        {"Re : Plan", "re : plan"},
        {"Reply: Plan", "reply: plan"},
        {"a] [b]", "a] [b]"},
        {"\t Ünïcode Çase ", "ünïcode çase"},
        {"", ""},
        {"Re:", ""},
        // Line breaks are not blanks.
        {"\nRe: x", "\nre: x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ThreadingService::normalizedSubject(c.subject), c.normalized) << c.subject;
    }
    const auto key = ThreadingService::subjectThreadKey("Re: [list] Hello");
    EXPECT_EQ(key, ThreadingService::subjectThreadKey("hello"));
    EXPECT_EQ(key, "thread:2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
    EXPECT_NE(key, ThreadingService::subjectThreadKey("[list] Re: Hello"));
}

TEST(ThreadingServiceKeys, MessageIdentifiersKeepInnerBlanks) {
    EXPECT_EQ(ThreadingService::normalizedMessageIdentifier("  <AbC@Host> "), "abc@host");
    EXPECT_EQ(ThreadingService::normalizedMessageIdentifier("< ab1 >"), " ab1 ");
    EXPECT_EQ(ThreadingService::normalizedMessageIdentifier("<<x>>"), "<x>");
    EXPECT_EQ(ThreadingService::normalizedMessageIdentifier("  "), "");
}

struct HeaderCase {
    const char* name;
    std::optional<std::string> messageId;
    std::optional<std::string> inReplyTo;
    std::vector<std::string> references;
    std::string subject;
    std::optional<std::string> existing;
    std::string expected;
};

TEST(ThreadingServiceKeys, BaseKeyTakesTheFirstSourcePresent) {
    const std::string subjectKey = ThreadingService::subjectThreadKey("Hello");
    const HeaderCase cases[] = {
        {"stored id unchanged", "<m@x>", "<p@x>", {"<r@x>"}, "s", "Gm-123", "Gm-123"},
        {"first reference only", "<m@x>", "<p@x>", {"<Root.1>", "<Mid.2>"}, "s", std::nullopt, "root.1"},
        {"empty reference passes on", "<m@x>", "<Parent.3>", {"", "<Mid.2>"}, "s", std::nullopt, "parent.3"},
        {"blank reference passes on", "<m@x>", "<p@x>", {"  "}, "s", std::nullopt, "p@x"},
        {"comment after In-Reply-To", "<m@x>", "<P@x> (Ann's message of Thu, 17 Dec)", {}, "s", std::nullopt, "p@x"},
        {"first of two In-Reply-To", "<m@x>", "<p@x>\r\n <q@x>", {}, "s", std::nullopt, "p@x"},
        {"bare word before bracketed reference", "<m@x>", std::nullopt, {"junk <R@x>"}, "s", std::nullopt, "r@x"},
        {"bare In-Reply-To", "<m@x>", "p@x", {}, "s", std::nullopt, "p@x"},
        {"placeholder reference passes on", "<m@x>", "<p@x>", {std::string(999, 'x')}, "s", std::nullopt, "p@x"},
        {"control character passes on", "<m@x>", "<p\t@x> <q@x>", {}, "s", std::nullopt, "q@x"},
        {"unusable everywhere", "<>", "< >", {std::string(999, 'x')}, "Re: Hello", std::nullopt, subjectKey},
        {"empty stored id passes on", "<M@X>", std::nullopt, {}, "s", "", "m@x"},
        {"in-reply-to", "<m@x>", "<P@x>", {}, "s", std::nullopt, "p@x"},
        {"message id", "<M@x>", "", {}, "s", std::nullopt, "m@x"},
        {"subject", std::nullopt, std::nullopt, {}, "Re: Hello", std::nullopt, subjectKey},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ThreadingService::threadKeyForHeader(c.messageId, c.inReplyTo, c.references, c.subject, c.existing),
                  c.expected)
            << c.name;
    }
}

class ThreadingServiceStoreTest : public model::testing::ModelStoreFixture {
protected:
    static store::Date at(int hour) { return store::Date(std::chrono::hours(24 * 365 * 50 + hour)); }

    model::Message message(const std::optional<model::Mailbox>& box, const std::string& threadId, int hour,
                           std::string from = "a@x") {
        auto m = makeMessage(box);
        m.setThreadId(threadId);
        m.setDate(at(hour));
        m.setFromAddress(std::move(from));
        m.setSubject("at " + std::to_string(hour));
        return m;
    }
};

TEST_F(ThreadingServiceStoreTest, KeysAreScopedByTheLowercasedAccount) {
    auto account = makeAccount();
    account.setId(*store::Uuid::parse("0E1F2A3B-4C5D-4E6F-8A9B-0C1D2E3F4A5B"));
    auto inbox = makeMailbox(account, "INBOX");
    EXPECT_EQ(ThreadingService::threadKey(message(inbox, "Gm-123", 1)),
              "account:0e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b:Gm-123");
    EXPECT_EQ(ThreadingService::threadKey(message(std::nullopt, "Gm-123", 1)), "Gm-123");

    auto other = makeMailbox(makeAccount("b@example.com"), "INBOX");
    const auto threads = ThreadingService::groupIntoThreads({message(inbox, "same", 1), message(other, "same", 2)});
    EXPECT_EQ(threads.size(), 2u);
}

TEST_F(ThreadingServiceStoreTest, GroupingOrdersMessagesAndThreadsByDate) {
    auto inbox = makeMailbox(makeAccount(), "INBOX");
    auto ten = message(inbox, "t", 10, "A@x");
    auto nine = message(inbox, "t", 9, "a@x");
    auto eleven = message(inbox, "t", 11, "a@x");
    eleven.setIsRead(true);
    nine.setHasAttachments(true);
    auto older = message(inbox, "u", 5);
    auto newest = message(inbox, "v", 12);
    newest.setIsFlagged(true);

    const auto threads = ThreadingService::groupIntoThreads({older, ten, nine, newest, eleven});
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_TRUE(threads[0].isFlagged);
    EXPECT_EQ(threads[2].messages.front().id(), older.id());
    const auto& t = threads[1];
    ASSERT_EQ(t.messages.size(), 3u);
    EXPECT_EQ(t.messages[0].id(), nine.id());
    EXPECT_EQ(t.messages[1].id(), ten.id());
    EXPECT_EQ(t.messages[2].id(), eleven.id());
    EXPECT_EQ(t.subject, "at 9");
    EXPECT_EQ(t.latestDate, at(11));
    EXPECT_EQ(t.participantCount, 2); // letter case counts
    EXPECT_EQ(t.unreadCount, 2);
    EXPECT_TRUE(t.hasAttachments);
    EXPECT_FALSE(t.isFlagged);
    EXPECT_EQ(t.latestMessageSnapshot->id(), eleven.id());
}

TEST_F(ThreadingServiceStoreTest, LivenessDecidesThreadsAndTheLatestMessage) {
    auto inbox = makeMailbox(makeAccount(), "INBOX");
    auto first = message(inbox, "t", 8);
    auto tied = message(inbox, "t", 8);
    auto earlier = message(inbox, "t", 7);
    auto thread = ThreadingService::makeThread("k", {first, tied, earlier});
    ASSERT_TRUE(thread);
    // Equal newest dates: the snapshot is the first of them, the list ends with the other.
    EXPECT_EQ(thread->latestMessageSnapshot->id(), first.id());
    EXPECT_EQ(thread->messages.back().id(), tied.id());

    context().deleteObject(first.object());
    EXPECT_EQ(thread->latestMessage()->id(), tied.id());
    context().deleteObject(tied.object());
    context().deleteObject(earlier.object());
    EXPECT_FALSE(thread->latestMessage());
    EXPECT_FALSE(ThreadingService::makeThread("k", {first, tied, earlier}));
    EXPECT_TRUE(ThreadingService::groupIntoThreads({first, tied}).empty());

    auto undated = makeMessage(inbox);
    undated.object().set(store::keys::message::date, std::optional<store::Date>{});
    const auto lone = ThreadingService::makeThread("u", {undated});
    ASSERT_TRUE(lone);
    EXPECT_EQ(lone->latestDate, model::Message::distantPast());
}

} // namespace
