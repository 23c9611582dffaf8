#include "ostrel/mime/MimePart.h"

#include "ostrel/mime/MimeWriter.h"

#include "support/MimeSamples.h"
#include "support/PythonMimeReader.h"

#include <gtest/gtest.h>

namespace ostrel::mime {
namespace {

TEST(MimePart, ChoosesTheTransferEncoding) {
    struct Case {
        std::string text;
        bool eightBit;
        const char* encoding;
    };
    const Case cases[] = {
        {"plain\rline\nend", false, "7bit"},
        {"caf\xC3\xA9", true, "8bit"},
        {"caf\xC3\xA9", false, "quoted-printable"},
        {std::string(999, 'a'), true, "quoted-printable"},
        {std::string(998, 'a') + "\r\n" + std::string(998, 'b'), true, "7bit"},
        {"form\ffeed", true, "quoted-printable"},
        {"tab\there", false, "7bit"},
        {"del\x7F", true, "quoted-printable"},
        {std::string("nul\0byte", 8), true, "quoted-printable"},
    };
    for (const auto& c : cases) {
        const auto part = MimePart::text(c.text, false, c.eightBit);
        EXPECT_EQ(part.contentTransferEncoding, c.encoding) << c.text.substr(0, 20);
    }
    EXPECT_EQ(MimePart::text("a\rb\nc\r\nd", false, false).body, "a\r\nb\r\nc\r\nd");
    EXPECT_EQ(MimePart::text("caf\xC3\xA9", true, false).body, "caf=C3=A9");
    EXPECT_EQ(MimePart::text("<p>", true, false).contentType, "text/html; charset=UTF-8");
}

TEST(MimePart, SerialisesLeavesAndDelimitersExactly) {
    EXPECT_EQ(MimePart::text("Hello", false, false).serialized(),
              "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\nHello");
    MimePart image;
    image.contentType = "image/png";
    image.contentDisposition = "inline";
    image.contentID = "logo@x";
    image.fields = {{"X-One", "1"}, {"X-Two", "2"}};
    EXPECT_EQ(image.serialized(), "Content-Type: image/png\r\nContent-ID: <logo@x>\r\n"
                                  "Content-Disposition: inline\r\nX-One: 1\r\nX-Two: 2\r\n\r\n");

    MimePart endsWithCRLF;
    endsWithCRLF.contentType = "text/plain";
    endsWithCRLF.body = "line\r\n";
    auto mixed = MimePart::multipart("mixed", {MimePart::text("Hi", false, false), endsWithCRLF});
    mixed.boundary = "B";
    EXPECT_EQ(mixed.contentTypeValue(), "multipart/mixed; boundary=\"B\"");
    // The CRLF before a delimiter is the delimiter's: a body's own final
    // line end stays part of the body.
    EXPECT_EQ(mixed.serializedBody(),
              "--B\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\nHi\r\n"
              "--B\r\nContent-Type: text/plain\r\n\r\nline\r\n\r\n--B--\r\n");
}

TEST(MimePart, SignedAndEncryptedParameters) {
    const auto signedPart = MimePart::multipartSigned(MimePart::text("Hi", false, false), MimePart{},
                                                      "application/pgp-signature", "pgp-sha256");
    EXPECT_TRUE(signedPart.boundary.starts_with("Kestrix-Boundary-"));
    EXPECT_EQ(signedPart.contentTypeValue(),
              "multipart/signed; protocol=\"application/pgp-signature\"; micalg=\"pgp-sha256\"; boundary=\"" +
                  signedPart.boundary + "\"");
    const auto encrypted = MimePart::multipartEncrypted({}, {}, "application/pgp-encrypted");
    EXPECT_EQ(encrypted.contentType, "multipart/encrypted; protocol=\"application/pgp-encrypted\"");
    EXPECT_NE(encrypted.boundary, signedPart.boundary);
    EXPECT_EQ(encrypted.parts.size(), 2u);
}

// The bytes of the signed part, as a verifier takes them: from after the
// first delimiter line to the CRLF before the next delimiter.
std::string signedBytes(const std::string& message, const std::string& boundary) {
    const std::string first = "--" + boundary + "\r\n";
    const auto start = message.find(first);
    if (start == std::string::npos) return {};
    const auto from = start + first.size();
    const auto end = message.find("\r\n--" + boundary + "\r\n", from);
    if (end == std::string::npos) return {};
    return message.substr(from, end - from);
}

TEST(MimePart, SignedContentIsWrittenAsSignedAndReadsBack) {
    const Attachment report{"r\xC3\xA9sum\xC3\xA9 \"final\".pdf", "application/pdf", "\x01\x02\xFF", std::nullopt};
    const auto alternative =
        MimePart::multipart("alternative", {MimePart::text("Gr\xC3\xBC\xC3\x9F"
                                                           "e\n" +
                                                               std::string(1200, 'w') + "\n",
                                                           false, true),
                                            MimePart::text("<p>caf\xC3\xA9 = ok</p>", true, false)});
    const auto content = MimePart::multipart("mixed", {alternative, MimePart::attachment(report, false)});
    const std::string signedBefore = content.serialized();
    MimePart signature;
    signature.contentType = "application/pgp-signature; name=\"signature.asc\"";
    signature.body = "-----BEGIN PGP SIGNATURE-----\r\n\r\nabc\r\n-----END PGP SIGNATURE-----\r\n";
    const auto signedPart = MimePart::multipartSigned(content, signature, "application/pgp-signature", "pgp-sha256");

    const auto message = constructContent(samples::baseEmail(), signedPart);
    EXPECT_EQ(signedBytes(message, signedPart.boundary), signedBefore);
    EXPECT_EQ(message.find('\n'), message.find("\r\n") + 1);

    const auto parsed = parsedByPython(message);
    const auto& root = parsed["root"];
    EXPECT_EQ(outline(root), "multipart/signed(multipart/mixed(multipart/alternative(text/plain text/html) "
                             "application/pdf) application/pgp-signature)");
    EXPECT_EQ(root["params"]["protocol"], "application/pgp-signature");
    EXPECT_EQ(root["params"]["micalg"], "pgp-sha256");
    std::vector<nlohmann::json> parts;
    leaves(root, parts);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0]["text"], "Gr\xC3\xBC\xC3\x9F"
                                "e\r\n" +
                                    std::string(1200, 'w') + "\r\n");
    EXPECT_EQ(parts[1]["text"], "<p>caf\xC3\xA9 = ok</p>");
    EXPECT_EQ(parts[2]["filename"], "r\xC3\xA9sum\xC3\xA9 'final'.pdf");
    EXPECT_EQ(parts[2]["data"], "AQL/");

    MimePart control;
    control.contentType = "application/pgp-encrypted";
    control.body = "Version: 1\r\n";
    MimePart payload;
    payload.contentType = "application/octet-stream";
    payload.contentDisposition = "inline; filename=\"encrypted.asc\"";
    payload.body = "-----BEGIN PGP MESSAGE-----\r\n\r\nxyz\r\n-----END PGP MESSAGE-----\r\n";
    const auto encrypted = parsedByPython(constructContent(
        samples::baseEmail(), MimePart::multipartEncrypted(control, payload, "application/pgp-encrypted")));
    EXPECT_EQ(outline(encrypted["root"]), "multipart/encrypted(application/pgp-encrypted application/octet-stream)");
    EXPECT_EQ(encrypted["root"]["params"]["protocol"], "application/pgp-encrypted");
    EXPECT_TRUE(encrypted["root"]["defects"].empty());
}

TEST(MimePart, ValuesStayInTheirFieldsAndLinesStayShort) {
    MimePart part;
    part.contentType = "text/plain;\r\n charset=utf-8";
    part.contentID = "id>\r\nX-Injected: 1";
    part.contentDisposition = "attachment;\r\n\r\n--fake";
    part.fields = {{"X-Note\r\nX-Injected", std::string("a\nX-Injected: 2\0b", 17)},
                   {"X-Long", std::string(1200, 'L')}};
    part.body = "body";
    const auto serialised = part.serialized();
    const auto header = serialised.substr(0, serialised.find("\r\n\r\n") + 2);
    EXPECT_EQ(header.find("\nX-Injected"), std::string::npos) << header;
    EXPECT_EQ(header.find("\n--fake"), std::string::npos);
    // A fold the caller wrote is kept.
    EXPECT_TRUE(header.starts_with("Content-Type: text/plain;\r\n charset=utf-8\r\n")) << header;
    for (std::size_t start = 0, end; (end = serialised.find("\r\n", start)) != std::string::npos; start = end + 2) {
        EXPECT_LE(end - start, 998u);
    }

    const auto wrapped = MimePart::multipartSigned(MimePart::text("x", false, false), MimePart{},
                                                   "application/pgp-signature\"\r\nX-Injected: 3", "pgp-sha256");
    const auto top = wrapped.serialized();
    EXPECT_EQ(top.find("\nX-Injected"), std::string::npos) << top;
    EXPECT_NE(top.find("protocol=\"application/pgp-signature\\\"  X-Injected: 3\""), std::string::npos) << top;
}

} // namespace
} // namespace ostrel::mime
