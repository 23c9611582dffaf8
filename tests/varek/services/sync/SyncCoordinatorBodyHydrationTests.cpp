// Fetching a stored message's body for the rules, against the kit's Dovecot:
// the body, its security markers and attachments are written only while the
// message is still the one the fetch started for, and the account's lease
// never outlives the call.
#include "varek/foundation/VarekError.h"
#include "varek/store/persistence/MailEntityKeys.h"

#include "../rules/RuleEvaluationTestFixture.h"

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

class SyncCoordinatorBodyHydrationTest : public RuleEvaluationTest {
protected:
    // The failure of hydrating `message` through `through`, as its text.
    template <typename Error>
    std::optional<std::string> hydrationFailure(const std::shared_ptr<SyncCoordinator>& through,
                                                model::Message message) {
        try {
            onMainAwait(through->hydrateMessageBody(message));
        } catch (const Error& error) {
            return std::string(error.what());
        }
        return std::nullopt;
    }

    bool leasesHeld() {
        return onMain([&] { return !coordinator->activeAccountActivities.peek().empty(); });
    }

    std::string encryptionType(const model::Message& message) {
        return onMain(
            [&] { return message.object().optional(store::keys::message::encryptionTypeRaw).value_or("none"); });
    }
};

TEST_F(SyncCoordinatorBodyHydrationTest, TheBodyComesFromTheServerThroughTheAccountConnection) {
    coordinator = makeCoordinator(false);
    std::vector<std::pair<store::Uuid, store::Date>> accesses;
    onMain([&] {
        coordinator->recordMessageBodyAccess = [&](const store::Uuid& id, store::Date at) {
            accesses.emplace_back(id, at);
        };
        return 0;
    });
    auto message = deliver("news@varek.test", "Letter", "The secret word is plover.");

    onMainAwait(coordinator->hydrateMessageBody(message));
    onMain([&] {
        EXPECT_TRUE(message.bodyFetched());
        EXPECT_NE(message.textBody().value_or("").find("plover"), std::string::npos);
        EXPECT_FALSE(message.isEncrypted());
        EXPECT_TRUE(view_->hasChanges()) << "the caller saves";
        return 0;
    });
    EXPECT_EQ(encryptionType(message), "none");
    EXPECT_EQ(accesses, (std::vector<std::pair<store::Uuid, store::Date>>{{message.id(), clock}}));
    EXPECT_FALSE(leasesHeld());

    // A mailbox never synchronised has no epoch to read the message under.
    onMain([&] {
        mailbox->setUidValidity(std::nullopt);
        view_->save();
        return 0;
    });
    EXPECT_TRUE(hydrationFailure<model::MessageContentSource::MissingMailboxEpoch>(coordinator, message));
    EXPECT_FALSE(leasesHeld());
}

TEST_F(SyncCoordinatorBodyHydrationTest, AMessageQueuedForAMoveDuringTheFetchKeepsItsFormerBody) {
    auto message = deliver("news@varek.test", "Letter", "The secret word is plover.");
    duringFetch = [&] { message.setPendingActionRaw("move"); };

    const auto failure = hydrationFailure<SyncCoordinatorError>(coordinator, message);
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "This message changed while its content was loading. Synchronize the account, then try again.");
    EXPECT_EQ(bodyFetches, 1);
    onMain([&] {
        EXPECT_FALSE(message.bodyFetched());
        EXPECT_FALSE(message.textBody());
        return 0;
    });
    EXPECT_FALSE(leasesHeld());
}

TEST_F(SyncCoordinatorBodyHydrationTest, AMessageWithoutAServerCopyIsServedOnlyFromWhatIsStored) {
    auto local = onMainValue([&] { return addRow(0, "bob@varek.test", "Note to self"); });
    const auto failure = hydrationFailure<foundation::VarekError>(coordinator, local);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("Message exists only on this Mac"), std::string::npos) << *failure;

    onMain([&] {
        local.setTextBody("written here");
        local.setBodyFetched(true);
        return 0;
    });
    onMainAwait(coordinator->hydrateMessageBody(local));
    EXPECT_EQ(bodyFetches, 0);
    EXPECT_FALSE(leasesHeld());
}

TEST_F(SyncCoordinatorBodyHydrationTest, SignedAndEncryptedBodiesAreMarkedByTheirKind) {
    const std::string boundary = "b0undary";
    const auto signedWith = [&](const std::string& signatureType) {
        return "This is a multi-part message.\r\n--" + boundary +
               "\r\nContent-Type: text/plain\r\n\r\nSigned text.\r\n--" + boundary +
               "\r\nContent-Type: " + signatureType + "\r\n\r\nc2lnbmF0dXJl\r\n--" + boundary + "--";
    };
    struct Case {
        std::string contentType;
        std::string body;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=" + boundary,
         signedWith("application/pkcs7-signature"), "smime"},
        {"multipart/signed; protocol=\"application/pgp-signature\"; boundary=" + boundary,
         signedWith("application/pgp-signature"), "pgp"},
    };
    // All on the server before the first fetch selects the mailbox.
    for (const auto& c : cases) {
        sharedDovecot().append("bob", path,
                               "From: signer@varek.test\r\nTo: bob@varek.test\r\nSubject: Signed\r\n"
                               "Date: Mon, 2 Mar 2026 09:00:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: " +
                                   c.contentType + "\r\n\r\n" + c.body + "\r\n");
    }
    for (const auto& c : cases) {
        auto message = onMainValue([&] { return addRow(nextUID++, "signer@varek.test", "Signed"); });
        onMainAwait(coordinator->hydrateMessageBody(message));
        EXPECT_EQ(encryptionType(message), c.expected) << c.contentType;
        EXPECT_TRUE(onMain([&] { return message.isSigned(); })) << c.contentType;
    }
}

} // namespace
