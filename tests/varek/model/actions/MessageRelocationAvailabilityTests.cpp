#include "varek/model/actions/MessageRelocationAvailability.h"

#include "varek/model/entities/SHA256Digest.h"

#include "../ModelStoreFixture.h"

using namespace varek;
using namespace varek::model;
using Availability = varek::model::MessageRelocationAvailability;

namespace {

class MessageRelocationAvailabilityTest : public model::testing::ModelStoreFixture {};

TEST_F(MessageRelocationAvailabilityTest, EvaluatesAgainstTheAccountsSpecialMailboxes) {
    auto account = makeAccount();
    auto inbox = makeMailbox(account, "INBOX", "inbox");
    auto archive = makeMailbox(account, "Archive", "archive");
    auto laterArchive = makeMailbox(account, "Archive2", "archive");
    laterArchive.setSortOrder(200);
    auto loose = makeMailbox(account, "Loose");
    loose.setAccount(std::nullopt);

    struct Case {
        const char* name;
        std::optional<Mailbox> source;
        MailboxType destination;
        Availability expected;
    };
    const std::vector<Case> cases{
        {"inbox to archive", inbox, MailboxType::archive, Availability::available},
        {"no mailbox", std::nullopt, MailboxType::archive, Availability::sourceUnavailable},
        {"mailbox without account", loose, MailboxType::archive, Availability::destinationUnavailable},
        {"no junk mailbox", inbox, MailboxType::junk, Availability::destinationUnavailable},
        {"already there", archive, MailboxType::archive, Availability::alreadyAtDestination},
        // The first archive by sort order is the destination.
        {"from the second archive", laterArchive, MailboxType::archive, Availability::available},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relocationAvailability(makeMessage(c.source), c.destination), c.expected) << c.name;
}

TEST(MessageRelocationExplanationTest, Sentences) {
    EXPECT_EQ(unavailableExplanation(Availability::available, "Archive"), "");
    EXPECT_EQ(unavailableExplanation(Availability::available, ""), "");
    EXPECT_EQ(unavailableExplanation(Availability::sourceUnavailable, "Archive"),
              "Archive is unavailable because this message is not associated with an account mailbox.");
    // A title with format characters is an argument, not part of the format.
    EXPECT_EQ(unavailableExplanation(Availability::destinationUnavailable, "100% %@ %d Junk"),
              "100% %@ %d Junk is unavailable because this account does not have the required mailbox.");
    EXPECT_EQ(unavailableExplanation(Availability::alreadyAtDestination, "Archive"),
              "This message is already in the destination mailbox.");
}

TEST(SHA256DigestTextTest, AlwaysTwoLowerCaseDigitsPerByte) {
    SHA256Digest digest;
    digest.bytes[0] = 0x0a;
    digest.bytes[1] = 0xff;
    digest.bytes[2] = 0xAB;
    auto pieces = digest.hexString();
    ASSERT_EQ(pieces.size(), 32u);
    EXPECT_EQ(pieces[0], "0a");
    EXPECT_EQ(pieces[1], "ff");
    EXPECT_EQ(pieces[2], "ab");
    EXPECT_EQ(pieces[3], "00");
    EXPECT_EQ(digest.hexText(), "0affab" + std::string(58, '0'));
    EXPECT_EQ(SHA256Digest::of("abc").hexText(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
