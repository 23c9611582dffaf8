#include "varek/model/entities/MessageContentSource.h"

#include "../ModelStoreFixture.h"

#include <functional>

using namespace varek;
using namespace varek::model;

namespace {

class MessageContentSourceTest : public model::testing::ModelStoreFixture {
protected:
    void SetUp() override {
        ModelStoreFixture::SetUp();
        account.emplace(makeAccount());
        account->setIsEnabled(true);
        account->setImapResponseLiteralLimitMB(std::int64_t(64));
        mailbox.emplace(makeMailbox(*account, "INBOX", "inbox"));
        mailbox->setUidValidity(std::int64_t(7));
        message.emplace(makeMessage(*mailbox, 42));
    }

    std::optional<EmailAccount> account;
    std::optional<Mailbox> mailbox;
    std::optional<Message> message;
};

TEST_F(MessageContentSourceTest, CaptureNeedsLiveChainAndServerUID) {
    auto source = MessageContentSource::capture(*message);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->uid, 42u);
    EXPECT_EQ(source->uidValidity, 7);
    EXPECT_EQ(source->mailboxPath, "INBOX");
    EXPECT_EQ(source->accountConfiguration, account->snapshot());
    EXPECT_EQ(source->requiredUIDValidity(), 7u);
    EXPECT_TRUE(source->isCurrent(*message));

    // A disabled account is captured; only isCurrent refuses it.
    account->setIsEnabled(false);
    ASSERT_TRUE(MessageContentSource::capture(*message));
    EXPECT_FALSE(MessageContentSource::capture(*message)->isCurrent(*message));

    for (std::int64_t uid : {std::int64_t(0), std::int64_t(-1), std::int64_t(4294967296)}) {
        message->setUid(uid);
        EXPECT_FALSE(MessageContentSource::capture(*message)) << uid;
    }
    message->setUid(4294967295);
    EXPECT_TRUE(MessageContentSource::capture(*message));

    auto orphan = makeMessage(std::nullopt, 5);
    EXPECT_FALSE(MessageContentSource::capture(orphan));
    auto accountless = makeMessage(makeMailbox(*account, "Other"), 5);
    accountless.mailbox()->setAccount(std::nullopt);
    EXPECT_FALSE(MessageContentSource::capture(accountless));
    context().deleteObject(account->object());
    EXPECT_FALSE(MessageContentSource::capture(*message));
}

TEST_F(MessageContentSourceTest, UnusableEpochThrowsMissingMailboxEpoch) {
    for (std::optional<std::int64_t> validity :
         {std::optional<std::int64_t>(), std::optional<std::int64_t>(0), std::optional<std::int64_t>(-5),
          std::optional<std::int64_t>(4294967296)}) {
        mailbox->setUidValidity(validity);
        auto source = MessageContentSource::capture(*message);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->uidValidity, validity);
        EXPECT_THROW(source->requiredUIDValidity(), MessageContentSource::MissingMailboxEpoch);
    }
    mailbox->setUidValidity(std::int64_t(4294967295));
    EXPECT_EQ(MessageContentSource::capture(*message)->requiredUIDValidity(), 4294967295u);
    EXPECT_STREQ(MessageContentSource::MissingMailboxEpoch().what(),
                 "Sync this account before loading the message, then try again.");
}

TEST_F(MessageContentSourceTest, ChangesThatMakeTheSourceStale) {
    struct Case {
        const char* name;
        std::function<void()> change;
        bool stillCurrent;
    };
    const std::vector<Case> cases{
        {"uidvalidity changed", [this] { mailbox->setUidValidity(std::int64_t(8)); }, false},
        {"uidvalidity removed", [this] { mailbox->setUidValidity(std::nullopt); }, false},
        {"mailbox renamed", [this] { mailbox->setPath("Archive"); }, false},
        {"uid changed", [this] { message->setUid(43); }, false},
        {"account disabled", [this] { account->setIsEnabled(false); }, false},
        {"imap host", [this] { account->setImapHost("imap2.example.com"); }, false},
        {"imap port", [this] { account->setImapPort(143); }, false},
        {"tls choice", [this] { account->setUseSSL(false); }, false},
        {"user name", [this] { account->setUsername("other"); }, false},
        {"address", [this] { account->setEmailAddress("new@example.com"); }, false},
        {"literal limit removed", [this] { account->setImapResponseLiteralLimitMB(std::nullopt); }, false},
        {"literal limit", [this] { account->setImapResponseLiteralLimitMB(std::int64_t(128)); }, false},
        {"became local archive", [this] { account->setAccountKindRaw(std::string("localArchive")); }, false},
        {"account id", [this] { account->setId(store::Uuid::random()); }, false},
        {"moved to another mailbox", [this] { message->setMailbox(makeMailbox(*account, "INBOX")); }, false},
        {"message deleted", [this] { context().deleteObject(message->object()); }, false},
        {"mailbox deleted", [this] { context().deleteObject(mailbox->object()); }, false},
        {"smtp host", [this] { account->setSmtpHost("smtp2.example.com"); }, true},
        {"smtp port", [this] { account->setSmtpPort(465); }, true},
        {"display name", [this] { account->setDisplayName("Renamed"); }, true},
        {"read flag", [this] { message->setIsRead(true); }, true},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        auto source = MessageContentSource::capture(*message);
        ASSERT_TRUE(source) << c.name;
        c.change();
        EXPECT_EQ(source->isCurrent(*message), c.stillCurrent) << c.name;
    }
}

TEST_F(MessageContentSourceTest, AbsentEpochStaysCurrentOnlyWhileAbsent) {
    mailbox->setUidValidity(std::nullopt);
    auto source = MessageContentSource::capture(*message);
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->isCurrent(*message));
    mailbox->setUidValidity(std::int64_t(1));
    EXPECT_FALSE(source->isCurrent(*message));

    // Another message of the same mailbox is not the captured one.
    mailbox->setUidValidity(std::nullopt);
    EXPECT_FALSE(source->isCurrent(makeMessage(*mailbox, 42)));
}

} // namespace
