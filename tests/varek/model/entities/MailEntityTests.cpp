#include "../ModelStoreFixture.h"

#include <unicode/locid.h>

using namespace varek;
using namespace varek::model;

namespace {

class MailEntityTest : public model::testing::ModelStoreFixture {
protected:
    EmailIdentity makeIdentity(EmailAccount& account, std::string address, std::int64_t sortOrder,
                               bool isDefault = false) {
        auto identity = EmailIdentity::insert(context());
        identity.setDisplayName("Name");
        identity.setEmailAddress(std::move(address));
        identity.setSortOrder(sortOrder);
        identity.setIsDefault(isDefault);
        account.addIdentity(identity);
        return identity;
    }
};

std::vector<std::string> addresses(const std::vector<EmailIdentity>& identities) {
    std::vector<std::string> result;
    for (const auto& identity : identities)
        result.push_back(identity.emailAddress());
    return result;
}

} // namespace

TEST_F(MailEntityTest, AccountSnapshotFallbacks) {
    auto account = makeAccount();
    EXPECT_FALSE(store::isNull(account.object().value("id")));
    struct Case {
        std::int64_t port;
        std::optional<bool> implicitTLS;
        bool expected;
    };
    for (const Case& c : {Case{465, std::nullopt, true}, Case{587, std::nullopt, false}, Case{465, false, false}}) {
        account.setSmtpPort(c.port);
        account.setSmtpUseImplicitTLSRaw(c.implicitTLS);
        EXPECT_EQ(account.snapshot().smtpUseImplicitTLS, c.expected) << c.port;
    }
    EXPECT_TRUE(account.snapshot().smtpUsesIncomingCredentials);
    account.setSmtpUsesIncomingCredentialsRaw(false);
    EXPECT_FALSE(account.snapshot().smtpUsesIncomingCredentials);
    EXPECT_FALSE(account.snapshot().imapResponseLiteralLimitMB);

    for (auto [kind, archive] :
         {std::pair<const char*, bool>{"imap", false}, {"other", false}, {"localArchive", true}}) {
        account.setAccountKindRaw(std::string(kind));
        EXPECT_EQ(account.isLocalArchive(), archive) << kind;
    }
    account.setArchiveImportStateRaw(std::string("Staging"));
    EXPECT_FALSE(account.archiveImportState());
    account.setArchiveImportStateRaw(std::string("committed"));
    EXPECT_EQ(account.archiveImportState(), EmailAccount::ArchiveImportState::committed);
    account.setDefaultEncryptionModeRaw(std::string("PGP"));
    EXPECT_EQ(account.defaultEncryptionMode(), EncryptionMode::none);
}

TEST_F(MailEntityTest, IdentityOrderDefaultAndMatching) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    auto account = makeAccount();
    EXPECT_FALSE(account.identityMatchingAddress({}));
    auto b = makeIdentity(account, "b@example.com", 100);
    auto a = makeIdentity(account, "A@example.com", 100);
    auto z = makeIdentity(account, "z@example.com", 5);
    EXPECT_EQ(addresses(account.sortedIdentities()),
              (std::vector<std::string>{"z@example.com", "A@example.com", "b@example.com"}));

    account.normalizeIdentities();
    EXPECT_TRUE(z.isDefault());
    EXPECT_EQ(b.sortOrder(), 2);
    account.normalizeIdentities(store::Uuid::random());
    EXPECT_TRUE(z.isDefault());
    account.normalizeIdentities(b.id());
    EXPECT_TRUE(b.isDefault());
    EXPECT_FALSE(z.isDefault());

    EXPECT_EQ(account.identityMatchingAddress({"Name <A@EXAMPLE.COM>", " z@example.com"}), a);
    EXPECT_EQ(account.identityMatchingAddress({"nobody@example.com"}), b);
    EXPECT_FALSE(account.identityWithID(store::Uuid::random()));
    context().deleteObject(b.object());
    EXPECT_EQ(account.defaultIdentity(), z);

    auto identity = makeIdentity(account, "r@example.com", 9);
    identity.setReplyToAddress(std::string(" \n"));
    EXPECT_FALSE(identity.effectiveReplyToAddress());
    identity.setReplyToAddress(std::string(" r@x.org "));
    EXPECT_EQ(identity.effectiveReplyToAddress(), "r@x.org");
}

TEST_F(MailEntityTest, MailboxRolesPathsAndPermanentDeletion) {
    auto account = makeAccount();
    auto inbox = makeMailbox(account, "INBOX", "inbox");
    auto junk = makeMailbox(account, "Junk", "junk");
    auto odd = makeMailbox(account, "Odd", "INBOX");
    EXPECT_FALSE(odd.specialUse());
    EXPECT_EQ(inbox.deletesPermanently(), true);
    EXPECT_EQ(junk.deletesPermanently(), true);
    auto trash = makeMailbox(account, "Trash", "trash");
    EXPECT_EQ(inbox.deletesPermanently(), false);
    EXPECT_EQ(trash.deletesPermanently(), true);
    inbox.setAccount(std::nullopt);
    EXPECT_FALSE(inbox.deletesPermanently());

    auto nested = makeMailbox(account, "INBOX.Projects.2024", "");
    nested.setDelimiter(".");
    nested.setName("2024");
    EXPECT_EQ(nested.displayPath(), "INBOX \u203A Projects \u203A 2024");
    auto descriptor = trash.hierarchyDescriptor(account.id());
    EXPECT_EQ(descriptor.sortOrder, 4);
    EXPECT_TRUE(descriptor.isPromotedRoot);
}

TEST_F(MailEntityTest, MessageBasics) {
    auto account = makeAccount();
    auto inbox = makeMailbox(account, "INBOX", "inbox");
    auto message = makeMessage(inbox);
    message.setFromName(std::string(""));
    EXPECT_EQ(message.senderDisplayName(), "sender@example.com");

    message.setPendingActionRaw(std::string("move"));
    message.setPendingDestinationMailboxPath(std::string("INBOX"));
    EXPECT_TRUE(message.isPendingMoveAppliedLocally());
    message.setPendingActionRaw(std::string("delete"));
    EXPECT_FALSE(message.isPendingMoveAppliedLocally());
    message.setPendingActionRaw(std::string("move"));
    message.setPendingDestinationMailboxPath(std::string("Archive"));
    EXPECT_FALSE(message.isPendingMoveAppliedLocally());

    std::map<std::string, std::string> headers{{"list-unsubscribe", "<https://x.example/u>"},
                                               {"LIST-UNSUBSCRIBE-POST", "List-Unsubscribe=One-Click"}};
    message.applyHeaderExtras(std::string("reply@example.com"), headers, false, false);
    EXPECT_FALSE(message.replyToAddress());
    message.applyHeaderExtras(std::string("reply@example.com"), headers, true, false);
    EXPECT_EQ(message.replyToAddress(), "reply@example.com");
    EXPECT_EQ(message.listUnsubscribeHeader(), "<https://x.example/u>");
    EXPECT_EQ(message.listUnsubscribePostHeader(), "List-Unsubscribe=One-Click");
    headers["List-Unsubscribe"] = std::string(16385, 'x');
    headers.erase("list-unsubscribe");
    message.applyListUnsubscribeHeaders(headers);
    EXPECT_FALSE(message.listUnsubscribeHeader());
    EXPECT_FALSE(message.listUnsubscribePostHeader());

    message.setIsDraft(true);
    message.setUid(4294967296);
    inbox.setSpecialUseRaw("drafts");
    EXPECT_FALSE(message.isServerDraft());
    message.setUid(7);
    EXPECT_TRUE(message.isServerDraft());

    auto& row = message.object();
    for (auto [validity, uid] : {std::pair<std::int64_t, std::int64_t>{4294967296, 1}, {-1, 1}, {1, 0}}) {
        row.set("remoteDraftUIDValidityRaw", validity);
        row.set("remoteDraftUIDRaw", uid);
        EXPECT_FALSE(message.remoteDraftServerIdentity());
    }
    row.set("remoteDraftUIDValidityRaw", std::int64_t(0));
    row.set("remoteDraftUIDRaw", std::int64_t(1));
    EXPECT_EQ(message.remoteDraftServerIdentity(), (RemoteDraftServerIdentity{0, 1}));
    row.set("remoteDraftUIDRaw", std::monostate{});
    message.setRemoteDraftServerIdentity(std::nullopt);
    EXPECT_TRUE(store::isNull(row.value("remoteDraftUIDValidityRaw")));

    context().save();
    context().deleteObject(row);
    EXPECT_EQ(message.dateOrDistantPast(), Message::distantPast());
    EXPECT_EQ(message.cachedBodyForDisplay().kind, MessageCachedBody::Kind::notLoaded);
}

TEST_F(MailEntityTest, ReconcilesAttachmentsWithTheBodyStructure) {
    auto account = makeAccount();
    auto message = makeMessage(makeMailbox(account, "INBOX", "inbox"));
    std::vector<store::ManagedObject*> made;
    for (const char* idText : {"00000000-0000-4000-8000-000000000002", "00000000-0000-4000-8000-000000000001"}) {
        auto& row = context().insert("Attachment");
        row.set("id", *store::Uuid::parse(idText));
        row.set("filename", std::string("old"));
        row.set("mimeType", std::string("text/plain"));
        row.set("size", std::int64_t(1));
        row.set("partId", std::string("2"));
        row.set("isDownloaded", true);
        row.setToOne("message", &message.object());
        made.push_back(&row);
    }
    context().save();
    message.reconcileAttachments({{"a.pdf", "application/pdf", 10, "2", std::nullopt},
                                  {"b.png", "image/png", 20, "3", std::string("cid")},
                                  {"b2.png", "image/png", 30, "3", std::nullopt}},
                                 context());
    EXPECT_TRUE(made[0]->isDeleted());
    EXPECT_FALSE(made[1]->isDeleted());
    EXPECT_EQ(made[1]->string("filename"), "a.pdf");
    EXPECT_TRUE(made[1]->boolean("isDownloaded"));
    context().save();
    auto rows = message.object().toMany("attachments");
    ASSERT_EQ(rows.size(), 2u);
    for (auto* row : rows) {
        if (row->string("partId") == "3") {
            EXPECT_EQ(row->string("filename"), "b2.png");
            EXPECT_FALSE(row->optionalString("contentId"));
        }
    }
    EXPECT_TRUE(message.hasAttachments());
    message.reconcileAttachments({}, context());
    context().save();
    EXPECT_TRUE(message.object().toMany("attachments").empty());
    EXPECT_FALSE(message.hasAttachments());
}

TEST_F(MailEntityTest, CachedBodyForDisplay) {
    using Kind = MessageCachedBody::Kind;
    auto message = makeMessage(makeMailbox(makeAccount(), "INBOX", "inbox"));
    EXPECT_EQ(message.cachedBodyForDisplay().kind, Kind::notLoaded);
    message.setBodyFetched(true);
    EXPECT_EQ(message.cachedBodyForDisplay().kind, Kind::empty);
    message.setHtmlBody(std::string("<p>stored</p>"));
    message.object().set("signatureFormatRaw", std::string("pgpOpaque"));
    EXPECT_EQ(message.cachedBodyForDisplay(), (MessageCachedBody{Kind::html, "<p>stored</p>"}));
    message.object().set("signatureFormatRaw", std::string("pgpClearSigned"));
    EXPECT_EQ(message.cachedBodyForDisplay().kind, Kind::needsSignatureVerification);
    message.setIsEncrypted(true);
    EXPECT_EQ(message.cachedBodyForDisplay().kind, Kind::encrypted);
    message.memory().decryptedHTMLBody = " \n ";
    EXPECT_EQ(message.cachedBodyForDisplay().kind, Kind::empty);
    message.memory().decryptedBody = "plain";
    EXPECT_EQ(message.cachedBodyForDisplay(), (MessageCachedBody{Kind::plainText, "plain"}));
}

TEST_F(MailEntityTest, StoredSecurityStatus) {
    auto message = makeMessage(makeMailbox(makeAccount(), "INBOX", "inbox"));
    message.setIsEncrypted(true);
    auto status = message.storedSecurityStatus(true);
    EXPECT_TRUE(status.encryptionStatus.isEncrypted);
    EXPECT_FALSE(status.encryptionStatus.isDecrypted);
    EXPECT_EQ(status.encryptionStatus.cryptoProtocol, CryptoProtocol::pgp);
    EXPECT_EQ(status.encryptionStatus.format, EncryptionFormat::pgpMIME);
    message.object().set("encryptionTypeRaw", std::string("none"));
    EXPECT_EQ(message.storedSecurityStatus(true).encryptionStatus.cryptoProtocol, CryptoProtocol::pgp);
    message.object().set("encryptionProtocolRaw", std::string("none"));
    EXPECT_EQ(message.storedSecurityStatus(true).encryptionStatus.cryptoProtocol, CryptoProtocol::none);

    message.setIsSigned(true);
    message.object().set("signerEmail", std::string("s@example.com"));
    status = message.storedSecurityStatus(true);
    EXPECT_EQ(status.signatureStatus.verificationResult, SignatureVerificationResult::notChecked);
    EXPECT_FALSE(status.signatureStatus.signerInfo);
    // The cached status stays until a refresh.
    message.setIsSigned(false);
    EXPECT_EQ(message.storedSecurityStatus(false), status);
    EXPECT_EQ(message.storedSecurityStatus(true).signatureStatus.verificationResult,
              SignatureVerificationResult::notSigned);

    SecurityStatus detected;
    detected.encryptionStatus = {
        true, true, std::string("secret"), CryptoProtocol::smime, EncryptionFormat::smimeEnveloped, {}, std::nullopt};
    detected.signatureStatus.isSigned = true;
    detected.signatureStatus.cryptoProtocol = CryptoProtocol::smime;
    detected.signatureStatus.format = SignatureFormat::smimeDetached;
    detected.signatureStatus.verificationResult = SignatureVerificationResult::valid;
    detected.signatureStatus.signerInfo = SignerInfo{"KEY", {}, {}, {}, {}, {}, false, false, KeyTrustLevel::full};
    detected.warnings = {SecurityWarning::unknownKey("K1"), SecurityWarning::partialEncryption({"a"}),
                         SecurityWarning::multipleSignatures({CryptoProtocol::pgp, CryptoProtocol::smime}),
                         SecurityWarning::expiredKey("K2", store::Date(std::chrono::seconds(1700000000)))};
    message.applyCryptoDetection(detected);
    EXPECT_EQ(message.object().optionalString("encryptionTypeRaw"), "smime");
    EXPECT_EQ(message.object().optionalBoolean("signatureVerified"), true);
    EXPECT_EQ(message.object().optionalString("signerEmail"), std::nullopt);
    EXPECT_EQ(message.securityWarnings(), detected.warnings);
    context().save();
    EXPECT_EQ(message.storedSecurityStatus(true).encryptionStatus.decryptedContent, "secret");

    message.setSecurityWarnings({});
    EXPECT_FALSE(message.object().optionalString("securityWarningsJSON"));

    struct Case {
        std::string json;
        std::vector<SecurityWarning> expected;
    };
    const Case cases[] = {
        {R"([{"kind":"expiredKey","keyId":"K"},{"kind":"partialEncryption"}])",
         {SecurityWarning::partialEncryption({})}},
        {R"([{"kind":"noPassphrase"},{"kind":"surprise"}])", {}},
        {R"(["Decryption failed: bad key","Certificate is not trusted","Key 1234 has been revoked"])",
         {SecurityWarning::decryptionFailed("bad key"), SecurityWarning::smimeCertUntrusted()}},
        {R"(["Unencrypted parts: a, ,b","Multiple signatures: OpenPGP, S/MIME, Other"])",
         {SecurityWarning::partialEncryption({"a", "", "b"}),
          SecurityWarning::multipleSignatures({CryptoProtocol::pgp, CryptoProtocol::smime})}},
        {"not json", {}},
    };
    for (const auto& c : cases) {
        message.object().set("securityWarningsJSON", c.json);
        EXPECT_EQ(message.securityWarnings(), c.expected) << c.json;
    }
}
