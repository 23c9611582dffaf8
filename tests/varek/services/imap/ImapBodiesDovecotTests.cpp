// Bodies, raw sources and attachments of real messages stored in the kit's
// Dovecot: decoded texts, attachment lists, crypto detection, and the caps.
#include "ImapServiceTestSupport.h"
#include "support/Command.h"
#include "support/ImapScriptServer.h"

#include <fstream>
#include <sstream>

using namespace varek::services;
using namespace varek::services::testing;
using varek::foundation::VarekError;

namespace {

std::string fixture(const std::string& name) {
    std::ifstream file(std::string(VAREK_SOURCE_DIR) + "/tests/varek/services/imap/data/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    if (bytes.str().empty()) throw std::runtime_error("missing fixture " + name);
    return bytes.str();
}

// `messages` in order into a fresh mailbox of `login`; their UIDs are 1, 2, ...
std::string mailboxWith(const std::vector<std::string>& messages, const std::string& login = "bob") {
    const auto mailbox = freshMailbox("Bodies");
    for (const auto& message : messages)
        sharedDovecot().append(login, mailbox, message);
    return mailbox;
}

// Large mail goes to alice and is removed again, to stay within her quota.
struct LargeMailbox {
    explicit LargeMailbox(const std::vector<std::string>& messages) : name(mailboxWith(messages, "alice")) {}
    ~LargeMailbox() {
        varek::testkit::runCommand(
            {"doveadm", "-c", sharedDovecot().configPath(), "mailbox", "delete", "-u", "alice", "-s", name});
    }
    std::string name;
};

// A message with one text body and one attachment of `size` bytes of
// base64 content (written out at 76 characters a line).
std::string messageWithAttachment(std::size_t size, const std::string& encoding = "base64") {
    std::string message = "From: a@example.test\r\nTo: bob@example.test\r\nSubject: big\r\n"
                          "Message-ID: <big@example.test>\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                          "Content-Type: text/plain\r\n\r\nsee attached\r\n--b\r\n"
                          "Content-Type: application/octet-stream\r\n"
                          "Content-Disposition: attachment; filename=\"big.bin\"\r\n"
                          "Content-Transfer-Encoding: " +
                          encoding + "\r\n\r\n";
    if (encoding == "base64") {
        // "AAAA" decodes to three zero bytes.
        const std::size_t groups = size / 3;
        for (std::size_t group = 0; group < groups; ++group) {
            message += "AAAA";
            if ((group + 1) % 19 == 0) message += "\r\n";
        }
    } else {
        for (std::size_t written = 0; written < size; written += 100)
            message += std::string(98, 'x') + "\r\n";
    }
    message += "\r\n--b--\r\n";
    return message;
}

class ImapBodiesDovecot : public ::testing::Test {
protected:
    void SetUp() override { run(signIn(service, login)); }
    void TearDown() override { run(service->disconnect()); }
    std::shared_ptr<IMAPService> service = dovecotService();
    std::string login = "bob";
};

class ImapLargeBodiesDovecot : public ImapBodiesDovecot {
protected:
    ImapLargeBodiesDovecot() { login = "alice"; }
};

TEST_F(ImapBodiesDovecot, FixturesGiveTheirBodiesAttachmentsAndProtection) {
    struct Expected {
        std::string file;
        std::optional<std::string> text;
        std::optional<std::string> html;
        std::vector<std::string> attachments;
        bool encrypted, isSigned, pgpMIME, inlinePGP, smime;
    };
    const std::vector<Expected> cases{
        {"plain-8bit.eml",
         "Grüße aus Köln — ½ € ✓\r\nSecond line.\r\n",
         std::nullopt,
         {},
         false,
         false,
         false,
         false,
         false},
        {"alternative.eml",
         "Plain alternative.",
         "<p>HTML alternative — fine.</p>",
         {},
         false,
         false,
         false,
         false,
         false},
        {"nested.eml",
         "Nested plain body.",
         "<p>Nested <img src=\"cid:logo@example.test\"></p>",
         {"part_1_2.png", "report.pdf", "notes.txt"},
         false,
         false,
         false,
         false,
         false},
        {"iso-2022-jp.eml", "こんにちは、世界。\r\n", std::nullopt, {}, false, false, false, false, false},
        {"latin1-qp.eml", "Café crème brûlée\n", std::nullopt, {}, false, false, false, false, false},
        {"pgp-signed.eml", "Signed with OpenPGP.", std::nullopt, {"signature.asc"}, false, true, true, false, false},
        {"pgp-encrypted.eml",
         std::nullopt,
         std::nullopt,
         {"part_1.pgp", "encrypted.asc"},
         true,
         false,
         true,
         false,
         false},
        {"pgp-clearsigned.eml", std::nullopt, std::nullopt, {}, false, true, false, true, false},
        {"smime-signed.eml", "Signed with S/MIME.", std::nullopt, {"smime.p7s"}, false, true, false, false, true},
        {"smime-encrypted.eml", std::nullopt, std::nullopt, {"smime.p7m"}, true, false, false, false, true},
    };
    std::vector<std::string> messages;
    for (const auto& expected : cases)
        messages.push_back(fixture(expected.file));
    const auto mailbox = mailboxWith(messages);
    const auto selected = run(service->selectMailbox(mailbox));
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& expected = cases[index];
        SCOPED_TRACE(expected.file);
        const auto uid = static_cast<std::uint32_t>(index + 1);
        const auto body = run(service->fetchMessageBody(uid, mailbox, selected.uidValidity));
        EXPECT_EQ(body.uid, uid);
        if (expected.text) {
            ASSERT_TRUE(body.textBody);
            EXPECT_NE(body.textBody->find(*expected.text), std::string::npos) << *body.textBody;
        } else if (expected.file != "pgp-clearsigned.eml") {
            EXPECT_FALSE(body.textBody);
        }
        if (expected.html) {
            ASSERT_TRUE(body.htmlBody);
            EXPECT_NE(body.htmlBody->find(*expected.html), std::string::npos) << *body.htmlBody;
        } else {
            EXPECT_FALSE(body.htmlBody);
        }
        std::vector<std::string> names;
        for (const auto& attachment : body.attachments)
            names.push_back(attachment.filename);
        EXPECT_EQ(names, expected.attachments);
        EXPECT_EQ(body.isEncrypted, expected.encrypted);
        EXPECT_EQ(body.isSigned, expected.isSigned);
        EXPECT_EQ(body.isPGPMIME, expected.pgpMIME);
        EXPECT_EQ(body.isInlinePGP, expected.inlinePGP);
        EXPECT_EQ(body.isSMIME, expected.smime);
        ASSERT_TRUE(body.detectionResult);
    }
    // The armored texts that decryption and verification need.
    const auto signedBody = run(service->fetchMessageBody(6, mailbox, selected.uidValidity));
    ASSERT_TRUE(signedBody.detachedSignature);
    EXPECT_NE(signedBody.detachedSignature->find("-----BEGIN PGP SIGNATURE-----"), std::string::npos);
    EXPECT_EQ(signedBody.signedContent, "Signed with OpenPGP.\r\n");
    const auto encrypted = run(service->fetchMessageBody(7, mailbox, selected.uidValidity));
    ASSERT_TRUE(encrypted.pgpArmoredBlock);
    EXPECT_EQ(encrypted.pgpArmoredBlock->rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
    const auto clearSigned = run(service->fetchMessageBody(8, mailbox, selected.uidValidity));
    ASSERT_TRUE(clearSigned.detachedSignature);
    EXPECT_NE(clearSigned.detachedSignature->find("-----END PGP SIGNATURE-----"), std::string::npos);
    const auto smime = run(service->fetchMessageBody(10, mailbox, selected.uidValidity));
    ASSERT_TRUE(smime.smimeData);
    EXPECT_EQ(static_cast<unsigned char>(smime.smimeData->front()), 0x30) << "the DER payload, decoded";
}

TEST_F(ImapBodiesDovecot, RawSourceIsTheServersBytesAndAttachmentsComeDecoded) {
    const auto nested = fixture("nested.eml");
    const auto mailbox = mailboxWith({nested, fixture("plain-8bit.eml")});
    const auto epoch = run(service->selectMailbox(mailbox)).uidValidity;
    EXPECT_EQ(run(service->fetchRawMessage(1, mailbox, epoch)), nested);
    EXPECT_EQ(run(service->fetchRawMessage(2, mailbox, std::nullopt)), fixture("plain-8bit.eml"));

    const auto body = run(service->fetchMessageBody(1, mailbox, epoch));
    ASSERT_EQ(body.attachments.size(), 3u);
    EXPECT_EQ(body.attachments[0].contentId, "<logo@example.test>");
    EXPECT_EQ(run(service->fetchAttachmentData(1, body.attachments[0].partId, mailbox, epoch)),
              std::string("\x89PNG\r\n\x1a\nfixture-image-bytes"));
    EXPECT_EQ(run(service->fetchAttachmentData(1, body.attachments[1].partId, mailbox, epoch)),
              "%PDF-1.4\nfixture pdf\n");
    for (const auto* wrong : {" 2", "2 ", "1", "9"}) {
        expectVarekError(failureOf<VarekError>(service->fetchAttachmentData(1, wrong, mailbox, epoch)),
                         VarekError::Domain::imap, VarekError::Code::fetchFailed, "Attachment not found");
    }
}

TEST_F(ImapBodiesDovecot, RefusesUIDZeroAndAChangedMailboxBeforeFetching) {
    const auto mailbox = mailboxWith({fixture("plain-8bit.eml")});
    const auto epoch = *run(service->selectMailbox(mailbox)).uidValidity;
    const auto server = run(service->connectionState()).server;
    const auto tags = server->commandTagCounter();
    expectVarekError(failureOf<VarekError>(service->fetchMessageBody(0, mailbox, epoch)), VarekError::Domain::imap,
                     VarekError::Code::messageNotFound, "Invalid UID 0");
    expectVarekError(failureOf<VarekError>(service->fetchRawMessage(0, mailbox, epoch)), VarekError::Domain::imap,
                     VarekError::Code::messageNotFound, "Invalid UID 0");
    expectVarekError(failureOf<VarekError>(service->fetchAttachmentData(0, "1", mailbox, epoch)),
                     VarekError::Domain::imap, VarekError::Code::messageNotFound, "Invalid UID 0");
    EXPECT_EQ(server->commandTagCounter(), tags) << "nothing was sent";

    const auto changed = epoch + 1;
    EXPECT_TRUE(failureOf<IMAPMessageMutationError>(service->fetchMessageBody(1, mailbox, changed)));
    EXPECT_TRUE(failureOf<IMAPMessageMutationError>(service->fetchRawMessage(1, mailbox, changed)));
    EXPECT_TRUE(failureOf<IMAPMessageMutationError>(service->fetchAttachmentData(1, "1", mailbox, changed)));
    expectVarekError(failureOf<VarekError>(service->fetchMessageBody(99, mailbox, epoch)), VarekError::Domain::imap,
                     VarekError::Code::messageNotFound);
}

TEST_F(ImapLargeBodiesDovecot, ContentOverTheCapFailsWithoutBeingHeld) {
    const std::size_t cap = messageContentLimitBytes;
    // 30 MiB of decoded attachment, ~40 MiB on the wire; the body fetch
    // never downloads it, the attachment download stops at its ceiling.
    const LargeMailbox large({messageWithAttachment(30u << 20), messageWithAttachment(cap - cap % 3)});
    const auto& mailbox = large.name;
    const auto epoch = run(service->selectMailbox(mailbox)).uidValidity;

    const auto body = run(service->fetchMessageBody(1, mailbox, epoch));
    EXPECT_EQ(body.textBody, "see attached");
    ASSERT_EQ(body.attachments.size(), 1u);
    EXPECT_GT(body.attachments[0].size, static_cast<std::int64_t>(cap));
    expectVarekError(failureOf<VarekError>(service->fetchAttachmentData(1, "2", mailbox, epoch)),
                     VarekError::Domain::imap, VarekError::Code::fetchFailed, "Attachment exceeds size limit");
    expectVarekError(failureOf<VarekError>(service->fetchRawMessage(1, mailbox, epoch)), VarekError::Domain::imap,
                     VarekError::Code::fetchFailed, "Raw message exceeds size limit");
    EXPECT_TRUE(run(service->connectionState()).isConnected) << "a refused size leaves the connection usable";

    // Encoded larger than the cap, decoded just within it.
    const auto decoded = run(service->fetchAttachmentData(2, "2", mailbox, epoch));
    EXPECT_EQ(decoded.size(), cap - cap % 3);
    EXPECT_EQ(decoded.find_first_not_of('\0'), std::string::npos);
}

TEST_F(ImapLargeBodiesDovecot, TextPartsOverTheCapFailTheBodyFetch) {
    // An 8-bit text part of 26 MiB, announced too large before any FETCH of it.
    auto big = messageWithAttachment(26u << 20, "8bit");
    const auto at = big.find("Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                             "filename=\"big.bin\"\r\n");
    big.replace(at, big.find("Content-Transfer", at) - at, "Content-Type: text/plain\r\n");
    const LargeMailbox large({big});
    expectVarekError(failureOf<VarekError>(service->fetchMessageBody(1, large.name, std::nullopt)),
                     VarekError::Domain::imap, VarekError::Code::fetchFailed, "Aggregate MIME body");
}

TEST_F(ImapBodiesDovecot, TooManyFetchablePartsFailBeforeAnyPartIsFetched) {
    const auto manyParts = [](int count) {
        std::string message = "From: a@example.test\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
                              "Content-Type: multipart/mixed; boundary=\"p\"\r\n\r\n";
        for (int index = 0; index < count; ++index) {
            message += "--p\r\nContent-Type: text/plain\r\n\r\npart " + std::to_string(index) + "\r\n";
        }
        return message + "--p--\r\n";
    };
    const auto mailbox = mailboxWith({manyParts(64), manyParts(65)});
    EXPECT_EQ(run(service->fetchMessageBody(1, mailbox, std::nullopt)).textBody, "part 0");
    const auto server = run(service->connectionState()).server;
    const auto tags = server->commandTagCounter();
    expectVarekError(failureOf<VarekError>(service->fetchMessageBody(2, mailbox, std::nullopt)),
                     VarekError::Domain::imap, VarekError::Code::fetchFailed,
                     "Message contains too many fetchable MIME parts");
    EXPECT_EQ(server->commandTagCounter(), tags + 2) << "FETCH_INFO and FETCH_STRUCTURE only";
}

} // namespace

namespace {

// A server that announces a two-byte text part and then sends one byte more
// than the cap: the part is cut where it runs over and refused, never held.
TEST(ImapBodiesScripted, APartLargerThanAnnouncedIsRefusedAtTheCap) {
    const std::string capabilities = "IMAP4rev1 IDLE LITERAL+ UIDPLUS";
    const std::string oversized = "* 1 FETCH (UID 5 BODY[1] {" + std::to_string(messageContentLimitBytes + 1) +
                                  "}\r\n" + std::string(messageContentLimitBytes + 1, 'x') + ")\r\n";
    varek::testkit::ImapScriptServer server({{
        "S:* OK [CAPABILITY " + capabilities + "] scripted",
        "C:LOGIN",
        "S:{tag} OK [CAPABILITY " + capabilities + "] welcome",
        "C:STATUS",
        "S:* STATUS INBOX (MESSAGES 1 UNSEEN 0)",
        "S:{tag} OK counted",
        "C:SELECT",
        "S:* 1 EXISTS",
        "S:* OK [UIDVALIDITY 7] ids",
        "S:* OK [UIDNEXT 6] next",
        "S:{tag} OK [READ-WRITE] selected",
        "C:UID FETCH",
        "S:* 1 FETCH (UID 5 FLAGS () INTERNALDATE \"17-Dec-2026 00:00:00 +0000\" "
        "ENVELOPE (NIL \"hi\" NIL NIL NIL NIL NIL NIL NIL NIL) BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL "
        "\"7bit\" 2 1))",
        "S:{tag} OK fetched",
        "C:UID FETCH",
        "S:* 1 FETCH (UID 5 BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 2 1))",
        "S:{tag} OK fetched",
        "C:UID FETCH",
        "RAW:" + oversized,
        "S:{tag} OK fetched",
        "C:NOOP",
    }});
    auto service = scriptedService(server);
    run([](std::shared_ptr<IMAPService> s) -> asio::awaitable<void> {
        co_await s->connect();
        co_await s->login("user", "secret");
    }(service));
    expectVarekError(failureOf<VarekError>(service->fetchMessageBody(5, "INBOX", 7)), VarekError::Domain::imap,
                     VarekError::Code::fetchFailed, "Message part exceeds size limit");
    EXPECT_TRUE(run(service->isUsable())) << "the whole answer was read; the connection goes on";
    run(service->disconnect());
}

} // namespace
