#include "varek/model/compose/DraftComposition.h"

#include "../ModelStoreFixture.h"

using namespace varek;
using namespace varek::model;

namespace {

class DraftCompositionTest : public model::testing::ModelStoreFixture {
protected:
    EmailIdentity makeIdentity(const EmailAccount& account, std::string address, bool isDefault = false,
                               std::int64_t sortOrder = 0) {
        auto identity = EmailIdentity::insert(context());
        identity.setDisplayName("Identity " + address);
        identity.setEmailAddress(std::move(address));
        identity.setIsDefault(isDefault);
        identity.setSortOrder(sortOrder);
        identity.setAccount(account);
        return identity;
    }

    Message sourceWithSubject(std::string subject) {
        auto message = makeMessage(std::nullopt);
        message.setSubject(std::move(subject));
        message.setFromName("Ann");
        message.setFromAddress("ann@example.com");
        return message;
    }
};

} // namespace

TEST_F(DraftCompositionTest, ReplyAndForwardSubjectsGetTheirPrefixOnce) {
    struct Case {
        CompositionMode mode;
        std::string source;
        std::string expected;
    };
    const Case cases[] = {
        {CompositionMode::reply, "Re: Lunch", "Re: Lunch"},
        {CompositionMode::reply, "RE: Lunch", "Re: RE: Lunch"},
        {CompositionMode::replyAll, "", "Re: "},
        {CompositionMode::forward, "Fwd: Plan", "Fwd: Plan"},
        {CompositionMode::forward, "FW: Plan", "Fwd: FW: Plan"},
        {CompositionMode::newMessage, "Plan", ""},
    };
    for (const auto& c : cases) {
        const auto source = sourceWithSubject(c.source);
        DraftComposition draft(std::nullopt, c.mode, source);
        EXPECT_EQ(draft.subject.get(), c.expected) << c.source;
        EXPECT_EQ(draft.replyToMessage.get(), source);
        EXPECT_EQ(draft.forwardedMessage.get().has_value(), c.mode == CompositionMode::forward);
        if (c.mode == CompositionMode::forward || c.mode == CompositionMode::newMessage) {
            EXPECT_TRUE(draft.allRecipients().empty());
        }
        EXPECT_EQ(draft.body.get(), "");
        EXPECT_FALSE(draft.inReplyTo.get());
    }
}

TEST_F(DraftCompositionTest, ReplyAllSkipsOnlyTheAccountAddressAsStored) {
    auto account = makeAccount("me@example.com");
    auto source = sourceWithSubject("Plan");
    source.setToAddresses({"bob@example.com", "me@example.com", "Me@Example.com", "bob@example.com"});

    DraftComposition draft(account, CompositionMode::replyAll, source);
    ASSERT_EQ(draft.to.get().size(), 1u);
    EXPECT_EQ(draft.to.get()[0].address, "ann@example.com");
    EXPECT_EQ(draft.to.get()[0].name, "Ann");
    std::vector<std::string> copies;
    for (const auto& recipient : draft.cc.get()) {
        copies.push_back(recipient.address);
        EXPECT_FALSE(recipient.name);
    }
    EXPECT_EQ(copies, (std::vector<std::string>{"bob@example.com", "Me@Example.com", "bob@example.com"}));

    DraftComposition withoutAccount(std::nullopt, CompositionMode::replyAll, source);
    EXPECT_EQ(withoutAccount.cc.get().size(), 4u);
}

TEST_F(DraftCompositionTest, WithoutAnAccountNothingIsSentSignedOrEncrypted) {
    DraftComposition draft(std::nullopt, CompositionMode::newMessage, std::nullopt);
    EXPECT_EQ(draft.effectiveEncryptionMode(), EncryptionMode::none);
    EXPECT_FALSE(draft.effectiveShouldSign());
    EXPECT_FALSE(draft.senderEmailAddress());
    EXPECT_FALSE(draft.senderDisplayName());
    EXPECT_FALSE(draft.senderIdentityID.get());
    EXPECT_FALSE(draft.isSenderIdentityUnavailable());
}

TEST_F(DraftCompositionTest, ChosenIdentityThatDisappearedNeverFallsBack) {
    auto account = makeAccount();
    account.setSignature("Account signature");
    account.setPgpKeyId("ACCOUNTKEY");
    auto kept = makeIdentity(account, "work@example.com", true);
    auto removed = makeIdentity(account, "old@example.com", false, 1);

    DraftComposition draft(account, CompositionMode::newMessage, std::nullopt);
    EXPECT_EQ(draft.senderIdentityID.get(), kept.id());
    EXPECT_EQ(draft.senderEmailAddress(), "work@example.com");
    // Creation chose the default identity, which has no signature or key;
    // the account's stand in only once no identity is chosen.
    EXPECT_FALSE(draft.senderSignature());
    draft.senderIdentityID.set(std::nullopt);
    EXPECT_EQ(draft.senderEmailAddress(), "work@example.com");
    EXPECT_EQ(draft.senderSignature(), "Account signature");
    EXPECT_EQ(draft.senderPGPKeyID(), "ACCOUNTKEY");

    draft.senderIdentityID.set(removed.id());
    context().deleteObject(removed.object()); // marked, not yet saved
    EXPECT_TRUE(draft.isSenderIdentityUnavailable());
    EXPECT_FALSE(draft.senderEmailAddress());
    EXPECT_FALSE(draft.senderDisplayName());
    EXPECT_FALSE(draft.senderSignature());
    EXPECT_FALSE(draft.senderPGPKeyID());
    EXPECT_FALSE(draft.senderSMIMECertificateID());

    // A blank identity signature is none and does not fall back either.
    draft.senderIdentityID.set(kept.id());
    kept.setSignature(" \n\t");
    EXPECT_FALSE(draft.senderSignature());
}

TEST_F(DraftCompositionTest, AccountWithoutIdentitiesGivesTheSenderValues) {
    auto account = makeAccount("me@example.com");
    account.setDisplayName("   ");
    account.setSignature("  Cheers\n");
    account.setDefaultEncryptionModeRaw("PGP");
    account.setAlwaysSign(true);

    DraftComposition draft(account, CompositionMode::newMessage, std::nullopt);
    EXPECT_FALSE(draft.senderIdentityID.get());
    EXPECT_EQ(draft.senderEmailAddress(), "me@example.com");
    EXPECT_FALSE(draft.senderDisplayName()) << "a name of spaces is no name";
    EXPECT_EQ(draft.senderSignature(), "Cheers");
    EXPECT_EQ(draft.effectiveEncryptionMode(), EncryptionMode::none) << "raw values match exactly";
    EXPECT_TRUE(draft.effectiveShouldSign());
    draft.shouldSign.set(false);
    draft.encryptionMode.set(EncryptionMode::smime);
    EXPECT_FALSE(draft.effectiveShouldSign());
    EXPECT_EQ(draft.effectiveEncryptionMode(), EncryptionMode::smime);
}

TEST_F(DraftCompositionTest, ObserversHearOfChangesOnly) {
    auto account = makeAccount();
    DraftComposition draft(account, CompositionMode::newMessage, std::nullopt);
    draft.subject.set("Hello");

    int changes = 0;
    auto subjectWatch = draft.subject.subscribe([&] { ++changes; });
    draft.subject.set("Hello");
    EXPECT_EQ(changes, 0);
    draft.subject.set("Hello again");
    EXPECT_EQ(changes, 1);

    int attachmentWrites = 0;
    auto attachmentWatch = draft.attachments.subscribe([&] { ++attachmentWrites; });
    draft.attachments.set(draft.attachments.peek());
    EXPECT_EQ(attachmentWrites, 1) << "attachments have no equality";

    // A derived value tells its reader when an input it used changes; the
    // same account written again is no change.
    bool told = false;
    auto [mode, tracking] =
        foundation::trackObservation([&] { return draft.effectiveEncryptionMode(); }, [&] { told = true; });
    EXPECT_EQ(mode, EncryptionMode::none);
    draft.account.set(account);
    EXPECT_FALSE(told);
    draft.encryptionMode.set(EncryptionMode::pgp);
    EXPECT_TRUE(told);
}
