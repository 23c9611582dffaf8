// The rows of the message list as values: what each line, badge and
// summary of a message row and of a thread row holds, and the security
// badges of each stored crypto state.
#include "varek/viewmodels/MessageRowPresentation.h"

#include "varek/foundation/RelativeMessageDate.h"
#include "varek/model/threading/MessageThread.h"
#include "varek/viewmodels/SecurityIndicator.h"

#include "MessageRowFixture.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace varek;
using model::Message;
using model::MessageListDensity;
using viewmodels::MessageRowPresentation;
using viewmodels::RowDraftBadge;
using viewmodels::RowTextRole;
using viewmodels::SecurityBadge;
using viewmodels::SecurityBadgeTint;
using viewmodels::SecurityIndicator;

std::string fixedDate(store::Date date) {
    return "D" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count());
}

class MessageRowPresentationTest : public viewmodels::testing::MessageRowFixture {
protected:
    Message message(const std::string& from, const std::string& subject, std::int64_t seconds) {
        Message row = MessageRowFixture::message(from, subject);
        row.setDate(store::Date(std::chrono::seconds(seconds)));
        return row;
    }
    MessageRowPresentation present(const Message& row, MessageListDensity density = MessageListDensity::comfortable) {
        return MessageRowPresentation::forMessage(row, density, fixedDate);
    }
    MessageRowPresentation present(const model::MessageThread& thread) {
        return MessageRowPresentation::forThread(thread, MessageListDensity::comfortable, fixedDate);
    }
};

TEST_F(MessageRowPresentationTest, MessageRowPutsTheSenderFirstAndTheSubjectSecondAsWritten) {
    Message row = message("<b>Ann</b>", "<b>bold</b> & more", 1000);
    row.setIsRead(false);
    row.setIsFlagged(true);
    row.setHasAttachments(true);
    const auto shown = present(row);
    EXPECT_EQ(shown.kind, MessageRowPresentation::Kind::message);
    EXPECT_TRUE(shown.isUnread);
    EXPECT_EQ(shown.title, "<b>Ann</b>");
    EXPECT_TRUE(shown.titleIsSemibold);
    EXPECT_EQ(shown.secondLine, "<b>bold</b> & more");
    EXPECT_TRUE(shown.secondLineIsMedium);
    EXPECT_EQ(shown.secondLineRole, RowTextRole::primary);
    EXPECT_EQ(shown.dateText, "D1000");
    EXPECT_TRUE(shown.isFlagged);
    EXPECT_TRUE(shown.hasAttachments);
    EXPECT_TRUE(shown.countText.empty());
    EXPECT_FALSE(shown.security.has_value()) << "neither encrypted nor signed: no badge";
    EXPECT_EQ(shown.preview, "Snippet of <b>bold</b> & more");
    EXPECT_EQ(shown.previewRole, RowTextRole::secondary);
    EXPECT_EQ(shown.accessibilityLabel, "Unread, <b>Ann</b>, <b>bold</b> & more, D1000, Has attachments, Flagged");
    EXPECT_EQ(shown.accessibilityHint, "Open message");

    // The address stands in for an empty name; an empty subject is named.
    row.setFromName(std::string());
    row.setSubject("");
    row.setIsRead(true);
    const auto bare = present(row);
    EXPECT_EQ(bare.title, "<b>Ann</b>@example.com");
    EXPECT_FALSE(bare.titleIsSemibold);
    EXPECT_EQ(bare.secondLine, "(No Subject)");
    EXPECT_EQ(bare.secondLineRole, RowTextRole::secondary);
    EXPECT_EQ(bare.accessibilityLabel, "<b>Ann</b>@example.com, (No Subject), D1000, Has attachments, Flagged");
}

TEST_F(MessageRowPresentationTest, DensityIsCompactOnlyForTheExactRawValue) {
    struct Case {
        const char* raw;
        int inset;
    };
    const Message row = message("Ann", "Hi", 1);
    for (const auto& c :
         {Case{"compact", 4}, Case{"comfortable", 8}, Case{"Compact", 8}, Case{"", 8}, Case{"dense", 8}}) {
        EXPECT_EQ(present(row, viewmodels::rowDensity(c.raw)).verticalInset(), c.inset) << c.raw;
    }
}

TEST_F(MessageRowPresentationTest, EncryptedPreviewNamesTheProtocolUntilDecrypted) {
    struct Case {
        const char* protocol; // encryptionProtocolRaw; null: none stored
        bool isSigned;
        const char* preview;
    };
    const Case cases[]{{"smime", true, "S/MIME encrypted + signed"},
                       {"smime", false, "S/MIME encrypted"},
                       {"pgp", false, "PGP encrypted"},
                       {"none", false, "PGP encrypted"},
                       {nullptr, true, "PGP encrypted + signed"}};
    for (const auto& c : cases) {
        Message row = message("Ann", "Secret", 1);
        row.setIsEncrypted(true);
        row.setIsSigned(c.isSigned);
        setRaw(row, store::keys::message::encryptionProtocolRaw,
               c.protocol ? std::optional<std::string>(c.protocol) : std::nullopt);
        auto shown = present(row);
        EXPECT_EQ(shown.preview, c.preview);
        EXPECT_EQ(shown.previewRole, RowTextRole::tertiary) << c.preview;
        ASSERT_TRUE(shown.security.has_value());
        row.memory().decryptedBody = "clear text";
        shown = present(row);
        EXPECT_EQ(shown.preview, "Snippet of Secret") << "decrypted: the snippet again";
        EXPECT_EQ(shown.previewRole, RowTextRole::secondary);
    }
}

TEST_F(MessageRowPresentationTest, DraftBadgesAndHintsFollowTheDraftKind) {
    const auto drafts = makeMailbox(*account_, "Drafts", "drafts");
    Message server = message("Me", "Plan", 1);
    server.setMailbox(drafts);
    server.setIsDraft(true);
    Message local = message("Me", "Plan", 1);
    local.setMailbox(drafts);
    local.setIsDraft(true);
    local.setUid(0);
    Message draftFlagElsewhere = message("Me", "Plan", 1);
    draftFlagElsewhere.setIsDraft(true);

    const auto s = present(server);
    EXPECT_EQ(s.draftBadge, RowDraftBadge::serverDraft);
    EXPECT_EQ(s.draftBadgeText, "SERVER DRAFT");
    EXPECT_EQ(s.accessibilityHint, "Create a local working copy");
    EXPECT_EQ(s.accessibilityLabel, "Server draft, Me, Plan, D1");
    const auto l = present(local);
    EXPECT_EQ(l.draftBadge, RowDraftBadge::localDraft);
    EXPECT_EQ(l.draftBadgeText, "DRAFT");
    EXPECT_EQ(l.accessibilityHint, "Edit draft");
    EXPECT_EQ(l.accessibilityLabel, "Local draft, Me, Plan, D1");
    const auto o = present(draftFlagElsewhere);
    EXPECT_EQ(o.draftBadge, RowDraftBadge::none) << "a draft flag outside the drafts mailbox";
    EXPECT_EQ(o.accessibilityHint, "Open message");
}

TEST_F(MessageRowPresentationTest, SignedSummaryEndsWithTheStoredSignatureResult) {
    struct Case {
        std::optional<std::string> result;
        const char* part;
    };
    const Case cases[]{{"valid", "Signature: Valid"},
                       {"validUnknownKey", "Signature: Valid (Unknown Key)"},
                       {std::nullopt, "Signature: Not Checked"},
                       {"Valid", "Signature: Not Checked"}};
    for (const auto& c : cases) {
        Message row = message("Ann", "Hi", 1);
        row.setIsSigned(true);
        row.setIsEncrypted(true);
        row.memory().decryptedBody = "x";
        setRaw(row, store::keys::message::signatureResultRaw, c.result);
        EXPECT_EQ(present(row).accessibilityLabel, std::string("Ann, Hi, D1, Encrypted, Signed, ") + c.part);
    }
}

TEST_F(MessageRowPresentationTest, ThreadRowShowsItsCountsAndItsLatestLiveMessage) {
    Message first = message("Ann", "Trip", 100);
    Message second = message("Bob", "Re: Trip", 300);
    Message third = message("Ann", "Re: Trip", 200);
    second.setIsSigned(true);
    second.setHasAttachments(true);
    model::MessageThread thread{"t", {first, second, third}, 2, second, "Trip", {}, 2, true, true};
    auto shown = present(thread);
    EXPECT_EQ(shown.kind, MessageRowPresentation::Kind::thread);
    EXPECT_EQ(shown.title, "Trip");
    EXPECT_TRUE(shown.titleIsSemibold);
    EXPECT_EQ(shown.countText, "3");
    EXPECT_EQ(shown.secondLine, "Bob \u00B7 2 participants \u00B7 3 messages");
    EXPECT_EQ(shown.secondLineRole, RowTextRole::secondary);
    EXPECT_TRUE(shown.secondLineIsMedium);
    EXPECT_EQ(shown.dateText, "D300");
    EXPECT_EQ(shown.preview, "Snippet of Re: Trip");
    ASSERT_TRUE(shown.security.has_value());
    EXPECT_EQ(shown.accessibilityLabel,
              "Unread, Trip, Bob, D300, Signed, Has attachments, Flagged, Signature: Not Checked");
    EXPECT_EQ(shown.accessibilityHint, "Open thread");

    // The recorded latest message deleted: the newest live one takes over.
    context().deleteObject(second.object());
    shown = present(thread);
    EXPECT_EQ(shown.secondLine, "Ann \u00B7 2 participants \u00B7 3 messages");
    EXPECT_EQ(shown.dateText, "D200");
    EXPECT_FALSE(shown.security.has_value());
}

TEST_F(MessageRowPresentationTest, ThreadOfOneAndThreadWithoutLiveMessages) {
    Message only = message("Ann", "", 50);
    model::MessageThread single{"t", {only}, 0, only, "", {}, 1, false, false};
    auto shown = present(single);
    EXPECT_TRUE(shown.countText.empty());
    EXPECT_EQ(shown.title, "(No Subject)");
    EXPECT_FALSE(shown.titleIsSemibold);
    EXPECT_EQ(shown.secondLine, "Ann");
    EXPECT_EQ(shown.accessibilityLabel, "(No Subject), Ann, D50") << "the subject before the sender";

    context().deleteObject(only.object());
    shown = present(single);
    EXPECT_EQ(shown.secondLine, "Unknown Sender");
    EXPECT_TRUE(shown.preview.empty());
    EXPECT_TRUE(shown.dateText.empty());
    EXPECT_FALSE(shown.security.has_value());
    EXPECT_EQ(shown.accessibilityLabel, "(No Subject)");
}

TEST_F(MessageRowPresentationTest, DeletedMessageDatesAsTheDistantPastWithoutOverflow) {
    Message row = message("Ann", "Gone", 1);
    context().deleteObject(row.object());
    // Year 1 lies outside what the system clock holds in nanoseconds.
    const auto text = viewmodels::rowDateText(row.dateOrDistantPast());
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find(':'), std::string::npos) << "a date, not a time: " << text;
    const auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    EXPECT_EQ(viewmodels::rowDateText(store::Date(now.time_since_epoch())), foundation::formatRelativeMessageDate(now));
}

// The badges of each stored crypto state.
class SecurityIndicatorTest : public MessageRowPresentationTest {};

TEST_F(SecurityIndicatorTest, SignatureBadgeFollowsTheStoredResult) {
    struct Case {
        std::optional<std::string> result;
        const char* symbol;
        SecurityBadgeTint tint;
        const char* toolTip;
        const char* label;
        bool warning;
    };
    using T = SecurityBadgeTint;
    const Case cases[]{
        {"notSigned", "seal", T::secondary, "OpenPGP: Not Signed", "Message is not signed", false},
        {"notChecked", "seal", T::secondary, "OpenPGP: Not Checked", "Message is OpenPGP, signature not yet verified",
         false},
        {"valid", "checkmark.seal.fill", T::blue, "OpenPGP: Valid",
         "Message is OpenPGP, signature verified and trusted", false},
        {"validUnknownKey", "checkmark.seal", T::orange, "OpenPGP: Valid (Unknown Key)",
         "Message is OpenPGP, signature valid but key is unknown", false},
        {"validUntrusted", "checkmark.seal", T::orange, "OpenPGP: Valid (Untrusted)",
         "Message is OpenPGP, signature valid but key is not trusted", false},
        {"validExpiredKey", "checkmark.seal", T::orange, "OpenPGP: Valid (Expired Key)",
         "Message is OpenPGP, signature valid but key has expired", false},
        {"validRevokedKey", "xmark.seal", T::red, "OpenPGP: Valid (Revoked Key)",
         "Warning: Message is OpenPGP, but key has been revoked", true},
        {"validIdentityMismatch", "person.crop.circle.badge.exclamationmark", T::red,
         "OpenPGP: Valid Signature, Sender Mismatch",
         "Warning: Signature is valid, but the signer does not match the From address", true},
        {"invalid", "xmark.seal.fill", T::red, "OpenPGP: Invalid", "Warning: Message signature is invalid", true},
        {"error", "exclamationmark.triangle", T::orange, "OpenPGP: Error", "Error verifying message signature", false},
        {std::nullopt, "seal", T::secondary, "OpenPGP (not checked)", "Message is OpenPGP, signature not yet verified",
         false},
        {"", "seal", T::secondary, "OpenPGP (not checked)", "Message is OpenPGP, signature not yet verified", false},
        {"bogus", "seal", T::secondary, "OpenPGP (not checked)", "Message is OpenPGP, signature not yet verified",
         false},
    };
    for (const auto& c : cases) {
        Message row = message("Ann", "Hi", 1);
        row.setIsSigned(true);
        setRaw(row, store::keys::message::signatureProtocolRaw, std::string("pgp"));
        setRaw(row, store::keys::message::signatureResultRaw, c.result);
        const auto indicator = SecurityIndicator::forMessage(row);
        const std::string name = c.result.value_or("(none)");
        ASSERT_EQ(indicator.badges.size(), c.warning ? 2u : 1u) << name;
        const SecurityBadge& badge = indicator.badges[0];
        EXPECT_EQ(badge.kind, SecurityBadge::Kind::signature) << name;
        EXPECT_EQ(badge.symbol, c.symbol) << name;
        EXPECT_EQ(badge.tint, c.tint) << name;
        EXPECT_EQ(badge.toolTip, c.toolTip) << name;
        EXPECT_EQ(badge.accessibilityLabel, c.label) << name;
        if (c.warning) {
            const SecurityBadge& warning = indicator.badges[1];
            EXPECT_EQ(warning.symbol, "exclamationmark.triangle.fill");
            EXPECT_EQ(warning.tint, T::red);
            EXPECT_EQ(warning.toolTip, "Security warning");
            EXPECT_EQ(indicator.accessibilityLabel(), std::string(c.label) + ", Security warning present");
        }
    }
}

TEST_F(SecurityIndicatorTest, EncryptionBadgeAndUnknownProtocols) {
    Message row = message("Ann", "Hi", 1);
    EXPECT_TRUE(SecurityIndicator::forMessage(row).badges.empty()) << "nothing stored: no badge";

    row.setIsEncrypted(true);
    setRaw(row, store::keys::message::encryptionProtocolRaw, std::string("smime"));
    auto badges = SecurityIndicator::forMessage(row).badges;
    ASSERT_EQ(badges.size(), 1u);
    EXPECT_EQ(badges[0], (SecurityBadge{SecurityBadge::Kind::encryption, "lock.fill", SecurityBadgeTint::orange,
                                        "S/MIME", "Message is S/MIME and locked"}));
    row.memory().decryptedBody = "clear";
    badges = SecurityIndicator::forMessage(row).badges;
    EXPECT_EQ(badges[0], (SecurityBadge{SecurityBadge::Kind::encryption, "lock.open.fill", SecurityBadgeTint::green,
                                        "S/MIME (decrypted)", "Message is S/MIME and has been decrypted"}));

    // No known protocol on either badge; "none" stored names none either.
    for (const std::optional<std::string>& raw : {std::optional<std::string>(), std::optional<std::string>("none")}) {
        Message unknown = message("Ann", "Hi", 1);
        unknown.setIsEncrypted(true);
        unknown.setIsSigned(true);
        setRaw(unknown, store::keys::message::encryptionProtocolRaw, raw);
        setRaw(unknown, store::keys::message::encryptionTypeRaw, std::nullopt);
        setRaw(unknown, store::keys::message::signatureProtocolRaw, raw);
        badges = SecurityIndicator::forMessage(unknown).badges;
        ASSERT_EQ(badges.size(), 2u);
        EXPECT_EQ(badges[0].toolTip, "Encrypted");
        EXPECT_EQ(badges[0].accessibilityLabel, "Message is encrypted and locked");
        EXPECT_EQ(badges[1].toolTip, "Signed (not checked)");
        EXPECT_EQ(badges[1].accessibilityLabel, "Message is digitally signed, signature not yet verified");
    }
}

TEST_F(SecurityIndicatorTest, BadStoredResultWarnsEvenWhenNotMarkedSigned) {
    Message row = message("Ann", "Hi", 1);
    row.setIsEncrypted(true);
    setRaw(row, store::keys::message::encryptionProtocolRaw, std::string("pgp"));
    setRaw(row, store::keys::message::signatureResultRaw, std::string("validRevokedKey"));
    const auto badges = SecurityIndicator::forMessage(row).badges;
    ASSERT_EQ(badges.size(), 2u);
    EXPECT_EQ(badges[0].symbol, "lock.fill");
    EXPECT_EQ(badges[1].kind, SecurityBadge::Kind::warning);
    // The row places the indicator only for encrypted or signed messages.
    row.setIsEncrypted(false);
    EXPECT_FALSE(present(row).security.has_value());
}

} // namespace
