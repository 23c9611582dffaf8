#include "varek/foundation/MIMEEntity.h"

#include "varek/foundation/MIMEAttachmentParts.h"
#include "varek/foundation/MIMEContentType.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace varek::foundation;

namespace {

// Runs a Python snippet with `input` on its standard input and returns what
// it prints; the parse-back uses the standard library's `email` package so
// the bytes are judged by a parser we did not write.
std::string runPython(const std::string& script, const std::string& input) {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        return "pipe failed";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    char python[] = "/usr/bin/python3";
    char dashC[] = "-c";
    std::string code = script;
    char* argv[] = {python, dashC, code.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, python, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (spawned != 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return "spawn failed";
    }
    for (std::size_t written = 0; written < input.size();) {
        const auto n = ::write(toChild[1], input.data() + written, input.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(toChild[1]);
    std::string output;
    std::array<char, 4096> buffer{};
    for (ssize_t n; (n = ::read(fromChild[0], buffer.data(), buffer.size())) > 0;) {
        output.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fromChild[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return output;
}

constexpr const char* describeTree = R"PY(
import sys, email, email.policy
message = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)
assert not message.defects, message.defects
for part in message.walk():
    assert not part.defects, (part.get_content_type(), part.defects)
    line = [part.get_content_type()]
    if not part.is_multipart():
        line.append(repr(part.get_filename()))
        payload = part.get_payload(decode=True)
        line.append(payload.decode('utf-8') if part.get_content_maintype() == 'text' else payload.hex())
    print('|'.join(line))
)PY";

} // namespace

TEST(MIMEEntityTests, ChoosesTheTransferEncoding) {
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
        {"del\x7F", false, "7bit"},
    };
    for (const auto& c : cases) {
        const auto part = MIMEEntity::textPart(c.text, false, c.eightBit);
        EXPECT_EQ(part.contentTransferEncoding, c.encoding) << c.text.substr(0, 20);
    }
    EXPECT_EQ(MIMEEntity::textPart("a\rb\nc\r\nd", false, false).body, "a\r\nb\r\nc\r\nd");
    EXPECT_EQ(MIMEEntity::textPart("caf\xC3\xA9", true, false).body, "caf=C3=A9");
    EXPECT_EQ(MIMEEntity::textPart("<p>", true, false).contentType, "text/html; charset=utf-8");
}

TEST(MIMEEntityTests, QuotedPrintableEdges) {
    EXPECT_EQ(quotedPrintableEncoded("end \nmid dle a=b"), "end=20\r\nmid dle a=3Db");
    EXPECT_EQ(quotedPrintableEncoded("tail\t"), "tail=09");
    EXPECT_EQ(quotedPrintableEncoded(std::string(80, 'x')), std::string(75, 'x') + "=\r\n" + std::string(5, 'x'));
    // An escape is never split by a soft break.
    const auto encoded = quotedPrintableEncoded(std::string(74, 'x') + "\xC3\xA9");
    EXPECT_EQ(encoded, std::string(74, 'x') + "=\r\n=C3=A9");
}

TEST(MIMEEntityTests, SerialisesALeafExactly) {
    EXPECT_EQ(MIMEEntity::serialize(MIMEEntity::textPart("Hello", false, false)),
              "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\nHello");
    MIMEEntity entity;
    entity.contentType = "image/png";
    entity.contentDisposition = "inline";
    entity.contentId = "logo@x";
    entity.headers = {{"X-One", "1"}, {"X-Two", "2"}};
    EXPECT_EQ(MIMEEntity::serialize(entity), "Content-Type: image/png\r\nContent-Disposition: inline\r\n"
                                             "Content-ID: <logo@x>\r\nX-One: 1\r\nX-Two: 2\r\n\r\n");
}

TEST(MIMEEntityTests, MultipartBoundariesAndDelimiters) {
    auto signedEntity = MIMEEntity::multipartSigned({MIMEEntity::textPart("Hi", false, false)},
                                                    "application/pkcs7-signature", "sha-256");
    ASSERT_TRUE(signedEntity.boundary);
    const std::string& boundary = *signedEntity.boundary;
    EXPECT_EQ(boundary.size(), 43u);
    EXPECT_TRUE(boundary.starts_with("----=_Part_"));
    EXPECT_EQ(boundary.find_first_not_of("0123456789ABCDEF", 11), std::string::npos);
    EXPECT_EQ(boundary[11 + 12], '4');
    EXPECT_EQ(signedEntity.contentType,
              "multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=\"sha-256\"; "
              "boundary=\"" +
                  boundary + "\"");
    EXPECT_EQ(MIMEEntity::contentTypeWithBoundary(signedEntity), signedEntity.contentType);
    EXPECT_NE(MIMEEntity::multipartEncrypted({}, "x").boundary, signedEntity.boundary);

    MIMEEntity mixed;
    mixed.contentType = "multipart/mixed";
    mixed.boundary = "B";
    MIMEEntity endsWithCRLF;
    endsWithCRLF.contentType = "text/plain";
    endsWithCRLF.body = "line\r\n";
    mixed.parts = {MIMEEntity::textPart("Hi", false, false), endsWithCRLF};
    EXPECT_EQ(MIMEEntity::contentTypeWithBoundary(mixed), "multipart/mixed; boundary=\"B\"");
    EXPECT_EQ(MIMEEntity::serializedBody(mixed),
              "--B\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\nHi\r\n"
              "--B\r\nContent-Type: text/plain\r\n\r\nline\r\n--B--\r\n");
    EXPECT_EQ(ensureTrailingCRLF("a\r\n"), "a\r\n");
    EXPECT_EQ(ensureTrailingCRLF("a\n"), "a\n\r\n");
    EXPECT_EQ(stringFromTextData("ok\xFF"), "ok\xEF\xBF\xBD");
}

TEST(MIMEEntityTests, PythonReadsBackATreeWithAttachments) {
    MIMEEntity alternative;
    alternative.contentType = "multipart/alternative";
    alternative.boundary = makeMIMEBoundary();
    alternative.parts = {MIMEEntity::textPart("Gr\xC3\xBC\xC3\x9F"
                                              "e\n" +
                                                  std::string(1200, 'w'),
                                              false, true),
                         MIMEEntity::textPart("<p>caf\xC3\xA9 = ok</p>", true, false)};
    MIMEEntity mixed;
    mixed.contentType = "multipart/mixed";
    mixed.boundary = makeMIMEBoundary();
    mixed.parts = {alternative};
    for (auto& part :
         MIMEEntity::attachmentParts({{"r\xC3\xA9sum\xC3\xA9 \"final\".pdf", "Application/PDF", "\x01\x02\xFF"},
                                      {std::string(60, 'n') + ".txt", "text/plain; charset=utf-8", ""},
                                      {"", "bogus", "x"}})) {
        mixed.parts.push_back(std::move(part));
    }
    const std::string message = "MIME-Version: 1.0\r\nContent-Type: " + MIMEEntity::contentTypeWithBoundary(mixed) +
                                "\r\n\r\n" + MIMEEntity::serializedBody(mixed);
    EXPECT_EQ(message.find('\n'), message.find("\r\n") + 1);
    const std::string expected = "multipart/mixed\nmultipart/alternative\n"
                                 "text/plain|None|Gr\xC3\xBC\xC3\x9F"
                                 "e\r\n" +
                                 std::string(1200, 'w') +
                                 "\n"
                                 "text/html|None|<p>caf\xC3\xA9 = ok</p>\n"
                                 "application/pdf|'r\xC3\xA9sum\xC3\xA9 \"final\".pdf'|0102ff\n"
                                 "text/plain|'" +
                                 std::string(60, 'n') +
                                 ".txt'|\n"
                                 "application/octet-stream|'attachment'|78\n";
    EXPECT_EQ(runPython(describeTree, message), expected);
}

TEST(MIMEEntityTests, AttachmentParameters) {
    const std::string letters59(59, 'a');
    EXPECT_EQ(encodedMIMEParameter("filename", letters59), "filename=\"" + letters59 + "\"");
    const std::string letters60(60, 'a');
    EXPECT_EQ(encodedMIMEParameter("name", letters60), "name=\"" + letters60 + "\"");
    EXPECT_EQ(encodedMIMEParameter("filename", letters60),
              "filename*0*=UTF-8''" + std::string(42, 'a') + ";\r\n filename*1*=" + std::string(18, 'a'));
    EXPECT_EQ(encodedMIMEParameter("name", "\xC3\xA9.txt"), "name*0*=UTF-8''%C3%A9.txt");
    EXPECT_EQ(encodedMIMEParameter("name", "a\"b\\c"), "name=\"a\\\"b\\\\c\"");
    EXPECT_EQ(encodedMIMEParameter("name", ""), "name=\"attachment\"");
    EXPECT_EQ(encodedMIMEParameter("name", "\x01\x7F\xE2\x80\x8B"), "name=\"attachment\"");
    // Percent triples are never cut: 14 triples fill 42 characters, the 15th starts a segment.
    std::string triples;
    for (int i = 0; i < 13; ++i) {
        triples += "%2F";
    }
    EXPECT_EQ(encodedMIMEParameter("n", "\xC3\xA9" + std::string(13, '/')),
              "n*0*=UTF-8''%C3%A9" + triples.substr(0, 36) + ";\r\n n*1*=%2F");
    const auto cut = encodedMIMEParameter("filename", std::string(300, 'z'));
    EXPECT_EQ(std::count(cut.begin(), cut.end(), 'z'), 255);
    EXPECT_EQ(MIMEEntity::attachmentParts({{"e", "text/plain", ""}}).front().body, "");
    const auto base64 = *MIMEEntity::attachmentParts({{"e", "", std::string(100, 'x')}}).front().body;
    EXPECT_EQ(base64.find("\r\n"), 76u);
}

TEST(MIMEEntityTests, SanitisesAttachmentContentTypes) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"IMAGE/PNG", "image/png"},
        {"text/plain; name=\"x.txt\"; charset=UTF-8; boundary=b; name*=x; name*0=y", "text/plain; charset=\"UTF-8\""},
        {"text/plain; z=1; a=\"q\\\"uo\\\\te\"", "text/plain; a=\"q\\\"uo\\\\te\"; z=\"1\""},
        {"a/b/c", "application/octet-stream"},
        {"text/", "application/octet-stream"},
        {"te xt/plain", "application/octet-stream"},
        {"text/pl\x01"
         "ain",
         "application/octet-stream"},
        {"", "text/plain"},
        {"   ", "text/plain"},
        {"text/plain; bad@name=1", "text/plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizedAttachmentContentType(c.in), c.out) << c.in;
    }
}

TEST(MIMEEntityTests, ParsesContentTypeParameters) {
    auto parsed = parseMIMEContentType(" Text/HTML ; Charset=\"a;b\" ; q='x\\'y' ; charset=second; =skip; flag");
    EXPECT_EQ(parsed.mediaType, "text/html");
    EXPECT_EQ(parsed.parameters["charset"], "a;b");
    EXPECT_EQ(parsed.parameters["q"], "x'y");
    EXPECT_EQ(parsed.parameters.size(), 2u);
    parsed = parseMIMEContentType("application/pdf; name*=UTF-8''r%C3%A9sum%C3%A9.pdf; name=plain.pdf");
    EXPECT_EQ(parsed.parameters["name"], "r\xC3\xA9sum\xC3\xA9.pdf");
    parsed = parseMIMEContentType("application/pdf; filename*0*=ISO-8859-1''caf%E9; filename*1=\" x.pdf\"");
    EXPECT_EQ(parsed.parameters["filename"], "caf\xC3\xA9 x.pdf");
}

TEST(MIMEEntityTests, ValuesStayInTheirFieldsAndLinesStayShort) {
    MIMEEntity entity;
    entity.contentType = "text/plain;\r\n charset=utf-8";
    entity.contentId = "id>\r\nX-Injected: 1";
    entity.contentDisposition = "attachment;\r\n\r\n--fake";
    entity.headers = {{"X-Note\r\nX-Injected", "a\nX-Injected: 2\0b"}, {"X-Long", std::string(1200, 'L')}};
    entity.body = "body";
    const auto serialised = MIMEEntity::serialize(entity);
    const auto header = serialised.substr(0, serialised.find("\r\n\r\n") + 2);
    EXPECT_EQ(header.find("\nX-Injected"), std::string::npos) << header;
    EXPECT_EQ(header.find("\n--fake"), std::string::npos);
    // A fold the caller wrote is kept.
    EXPECT_TRUE(header.starts_with("Content-Type: text/plain;\r\n charset=utf-8\r\n")) << header;
    for (std::size_t start = 0, end; (end = serialised.find("\r\n", start)) != std::string::npos; start = end + 2) {
        EXPECT_LE(end - start, 998u);
    }

    const auto wrapped = MIMEEntity::multipartSigned({MIMEEntity::textPart("x", false, false)},
                                                     "application/pgp-signature\"\r\nX-Injected: 3", "pgp-sha256");
    const auto top = "Content-Type: " + MIMEEntity::contentTypeWithBoundary(wrapped) + "\r\n\r\n" +
                     MIMEEntity::serializedBody(wrapped);
    EXPECT_EQ(top.find("\nX-Injected"), std::string::npos) << top;
    EXPECT_NE(top.find("protocol=\"application/pgp-signature\\\"  X-Injected: 3\""), std::string::npos) << top;
}
