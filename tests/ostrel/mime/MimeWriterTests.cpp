#include "ostrel/mime/MimeWriter.h"

#include "ostrel/mime/Base64.h"
#include "ostrel/mime/HeaderEncoding.h"
#include "ostrel/mime/MimeFields.h"
#include "ostrel/text/Regex.h"
#include "ostrel/text/Unicode.h"

#include "support/MimeSamples.h"
#include "support/PythonMimeReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifdef VAREK_TEST_WITH_GMIME
#include <gmime/gmime.h>
#endif

namespace ostrel::mime {
namespace {

std::string withoutCR(std::string text) { return text::replaceAll(text, "\r\n", "\n"); }

void expectNoDefects(const nlohmann::json& node) {
    EXPECT_TRUE(node["defects"].empty()) << node.dump();
    if (node.contains("parts")) {
        for (const auto& part : node["parts"]) {
            expectNoDefects(part);
        }
    }
}

// Lengths of the lines of a message, CRLF not counted.
std::size_t longestLine(const std::string& message) {
    std::size_t longest = 0;
    std::size_t start = 0;
    while (start < message.size()) {
        auto end = message.find("\r\n", start);
        if (end == std::string::npos) {
            end = message.size();
        }
        longest = std::max(longest, end - start);
        start = end + 2;
    }
    return longest;
}

// What a second reader we did not write makes of a message: the file names
// of its parts, the To mailboxes and the subject.
struct Reading {
    std::vector<std::string> fileNames;
    std::vector<std::pair<std::string, std::string>> to;
    std::string subject;
};

#ifdef VAREK_TEST_WITH_GMIME
Reading readWithGMime(const std::string& message) {
    static const bool initialised = [] {
        g_mime_init();
        return true;
    }();
    (void)initialised;
    Reading reading;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(message.data(), message.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* parsed = g_mime_parser_construct_message(parser, nullptr);
    if (parsed) {
        g_mime_message_foreach(
            parsed,
            [](GMimeObject*, GMimeObject* part, gpointer data) {
                if (GMIME_IS_PART(part)) {
                    if (const char* name = g_mime_part_get_filename(GMIME_PART(part))) {
                        static_cast<Reading*>(data)->fileNames.emplace_back(name);
                    }
                }
            },
            &reading);
        InternetAddressList* to = g_mime_message_get_to(parsed);
        for (int i = 0; to && i < internet_address_list_length(to); ++i) {
            InternetAddress* address = internet_address_list_get_address(to, i);
            const char* name = internet_address_get_name(address);
            const char* spec = INTERNET_ADDRESS_IS_MAILBOX(address)
                                   ? internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))
                                   : "(group)";
            reading.to.emplace_back(name ? name : "", spec ? spec : "");
        }
        if (const char* subject = g_mime_message_get_subject(parsed)) {
            reading.subject = subject;
        }
        g_object_unref(parsed);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return reading;
}
#endif

Reading readWithPython(const std::string& message) {
    const auto parsed = parsedByPython(message);
    Reading reading;
    std::vector<nlohmann::json> parts;
    leaves(parsed["root"], parts);
    for (const auto& part : parts) {
        if (part["filename"].is_string()) {
            reading.fileNames.push_back(part["filename"]);
        }
    }
    for (const auto& mailbox : parsed["toAddresses"]) {
        reading.to.emplace_back(mailbox[0], mailbox[1]);
    }
    reading.subject = parsed["subject"];
    return reading;
}

// Both readers, each by name, so a failure says which one disagreed.
std::vector<std::pair<std::string, Reading>> readings(const std::string& message) {
    std::vector<std::pair<std::string, Reading>> out{{"python", readWithPython(message)}};
#ifdef VAREK_TEST_WITH_GMIME
    out.emplace_back("gmime", readWithGMime(message));
#endif
    return out;
}

TEST(MimeWriter, ValuesFromOutsideStayInTheirFields) {
    const std::string spoofedName = "=?UTF-8?B?Qm9i?= <spy@attacker.example>, Bob";
    Email email;
    email.sender = EmailAddress("Me", "me@example.org\r\nBcc: spy@attacker.example\r\n\r\nbody");
    email.recipients = {EmailAddress(spoofedName, "bob@example.org"), EmailAddress("Tab\tand\x01"
                                                                                   "bell",
                                                                                   "carol@example.org")};
    email.subject = "Hi\r\nBcc: spy@attacker.example\0";
    email.textBody = "text";
    email.attachments = std::vector<Attachment>{{"a\r\nX-Injected: 1.txt", "text/plain", "x", std::nullopt, false}};
    const auto message = constructContent(email, true);
    const auto headerEnd = message.find("\r\n\r\n");
    const auto header = message.substr(0, headerEnd + 2);
    EXPECT_EQ(header.find("\nBcc"), std::string::npos) << header;
    EXPECT_EQ(message.find("\nX-Injected"), std::string::npos);
    EXPECT_EQ(message.find('\0'), std::string::npos);
    EXPECT_EQ(message.find('\x01'), std::string::npos);
    EXPECT_NE(header.find("@ostrel.local>\r\n"), std::string::npos) << "an unusable domain is not used";
    for (const auto& [reader, reading] : readings(message)) {
        SCOPED_TRACE(reader);
        // One mailbox whose name holds the text; Python keeps the space
        // between two adjacent encoded words, so the name is not compared whole.
        ASSERT_EQ(reading.to.size(), 2u);
        EXPECT_EQ(reading.to[0].second, "bob@example.org");
        EXPECT_NE(reading.to[0].first.find("<spy@attacker.example>"), std::string::npos);
        EXPECT_EQ(reading.to[1].second, "carol@example.org");
        EXPECT_EQ(reading.subject, "Hi  Bcc: spy@attacker.example");
    }
}

TEST(MimeWriter, EightBitBodiesHaveOnlyCRLF) {
    Email email;
    email.sender = EmailAddress(std::nullopt, "me@example.org");
    email.textBody = "one\rtwo\nthree\r\nfour\n\r.";
    email.htmlBody = "<p>a\rb</p>\n";
    const auto message = constructContent(email, true);
    ASSERT_NE(message.find("Content-Transfer-Encoding: 8bit"), std::string::npos);
    EXPECT_NE(message.find("one\r\ntwo\r\nthree\r\nfour\r\n\r\n."), std::string::npos);
    EXPECT_NE(message.find("<p>a\r\nb</p>\r\n"), std::string::npos);
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '\r') {
            ASSERT_EQ(message[i + 1], '\n') << "bare CR at " << i;
        } else if (message[i] == '\n') {
            ASSERT_EQ(message[i - 1], '\r') << "bare LF at " << i;
        }
    }
}

TEST(MimeWriter, LongValuesFoldAndReadersSeeRealNames) {
    std::string longAccented;
    for (int i = 0; i < 200; ++i) {
        longAccented += "\xC3\xA9";
    }
    const std::string cyrillic = "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 2024.pdf";
    const std::string longASCII = std::string(120, 'r') + ".txt";
    Email email;
    email.sender = EmailAddress(std::string(1500, 'n'), "me@example.org");
    // An address no folding can carry is broken as the last resort.
    email.recipients = {EmailAddress("Bob", "bob@example.org"),
                        EmailAddress(std::nullopt, std::string(1100, 'a') + "@example.org")};
    email.subject = "word " + std::string(2000, 'w');
    email.textBody = "text";
    email.htmlBody = "<p>x</p>";
    email.attachments = std::vector<Attachment>{
        {cyrillic, "application/pdf", "%PDF", std::nullopt, false},
        {longAccented + ".png", "image/png", "png", std::string("cid"), true},
        {longASCII, "text/plain", "t", std::nullopt, false},
    };
    const auto message = constructContent(email, false);
    EXPECT_LE(longestLine(message), 998u);
    const std::vector<std::string> expectedNames = {longAccented + ".png", cyrillic, longASCII};
    for (const auto& [reader, reading] : readings(message)) {
        SCOPED_TRACE(reader);
        EXPECT_EQ(reading.fileNames, expectedNames);
        EXPECT_EQ(reading.subject, "word " + std::string(2000, 'w'));
    }
    expectNoDefects(parsedByPython(message)["root"]);
}

TEST(MimeWriter, LayoutsParseBackInPython) {
    const std::map<std::string, std::string> expectedOutlines = {
        {"plain", "text/plain"},
        {"alternative", "multipart/alternative(text/plain text/html)"},
        {"related", "multipart/related(multipart/alternative(text/plain text/html) image/png image/gif)"},
        {"mixed", "multipart/mixed(text/plain application/pdf image/png text/plain)"},
        {"mixed-alternative", "multipart/mixed(multipart/alternative(text/plain text/html) application/octet-stream)"},
        {"mixed-related", "multipart/mixed(multipart/related(multipart/alternative(text/plain text/html) image/png "
                          "image/gif) text/plain)"},
        {"signed", "multipart/mixed(text/plain application/pgp-signature)"},
        {"encrypted", "multipart/mixed(text/plain application/pgp-encrypted application/octet-stream)"},
    };
    for (const auto& sample : samples::layouts()) {
        for (const bool eightBit : {false, true}) {
            SCOPED_TRACE(sample.layout + (eightBit ? " 8bit" : " quoted-printable"));
            const auto message = constructContent(sample.email, eightBit);
            const auto parsed = parsedByPython(message);
            expectNoDefects(parsed["root"]);
            EXPECT_EQ(outline(parsed["root"]), expectedOutlines.at(sample.layout));
            EXPECT_EQ(parsed["from"], "Zo\xC3\xAB Sender <zoe@example.org>");
            EXPECT_EQ(parsed["to"], "\"Bob \\\"B\\\" Smith\" <bob@example.org>, c@example.net");
            EXPECT_EQ(parsed["cc"], "\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA\xE9\x83\x8E <yamada@example.jp>");
            EXPECT_TRUE(parsed["bcc"].is_null());
            EXPECT_EQ(parsed["subject"],
                      "Quarterly r\xC3\xA9sum\xC3\xA9 \xE2\x80\x94 please review before Friday, thanks  and more");
            EXPECT_EQ(message.find("hidden@example.org"), std::string::npos);

            std::vector<nlohmann::json> parts;
            leaves(parsed["root"], parts);
            // Inside a multipart the body keeps the line break that precedes
            // the delimiter's own one.
            const std::string partEnd = sample.layout == "plain" ? "" : "\n";
            EXPECT_EQ(withoutCR(parts[0]["text"]), withoutCR(sample.email.textBody) + partEnd);
            EXPECT_EQ(parts[0]["encoding"], eightBit ? "8bit" : "quoted-printable");
            std::size_t next = 1;
            if (sample.email.htmlBody) {
                EXPECT_EQ(withoutCR(parts[1]["text"]), *sample.email.htmlBody + partEnd);
                next = 2;
            }
            // Attachments follow the bodies: inline ones first, in order.
            std::vector<const Attachment*> expected;
            if (sample.email.attachments) {
                for (const auto& a : *sample.email.attachments) {
                    if (sample.email.htmlBody && a.isInline) {
                        expected.push_back(&a);
                    }
                }
                for (const auto& a : *sample.email.attachments) {
                    if (!(sample.email.htmlBody && a.isInline)) {
                        expected.push_back(&a);
                    }
                }
            }
            ASSERT_EQ(parts.size(), next + expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                const auto& part = parts[next + i];
                const auto& attachment = *expected[i];
                const bool inlinePart = sample.email.htmlBody && attachment.isInline;
                // The real name, not an ASCII stand-in.
                EXPECT_EQ(part["filename"], text::replaceAll(attachment.filename, "\"", "'"));
                EXPECT_EQ(part["disposition"], inlinePart ? "inline" : "attachment");
                EXPECT_EQ(part["encoding"], "base64");
                if (inlinePart && attachment.contentID) {
                    EXPECT_EQ(part["contentID"], "<" + *attachment.contentID + ">");
                } else {
                    EXPECT_TRUE(part["contentID"].is_null());
                }
                const auto data = part.contains("text")
                                      ? part["text"].get<std::string>()
                                      : *base64DecodedIgnoringUnknown(part["data"].get<std::string>());
                EXPECT_EQ(data, attachment.data);
            }
        }
    }
}

TEST(MimeWriter, PlainLayoutIsExact) {
    Email email;
    email.sender = EmailAddress(std::nullopt, "me@example.org");
    email.subject = "";
    email.textBody = "Body without break";
    const auto message = constructContent(email, true);
    const auto shape = text::Regex::compile(
        "^From: me@example.org\r\n"
        "Subject: \r\n"
        "Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} [+-]\\d{4}\r\n"
        "Message-ID: <[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}@example.org>\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "\r\n"
        "Body without break\\z");
    ASSERT_TRUE(shape);
    EXPECT_TRUE(shape->search(message)) << message;
    EXPECT_NE(constructContent(email, true), message) << "fresh Message-ID on every run";
}

TEST(MimeWriter, TransferEncodingChoice) {
    Email email;
    email.sender = EmailAddress(std::nullopt, "me@example.org");
    const auto encodingOf = [&](bool use8Bit) {
        const auto message = constructContent(email, use8Bit);
        return message.find("Content-Transfer-Encoding: 8bit") != std::string::npos ? "8bit" : "quoted-printable";
    };
    email.textBody = "plain ascii";
    EXPECT_STREQ(encodingOf(false), "quoted-printable");
    EXPECT_STREQ(encodingOf(true), "8bit");
    email.htmlBody = std::string("<p>a\0b</p>", 10);
    EXPECT_STREQ(encodingOf(true), "quoted-printable");
    email.htmlBody.reset();
    email.textBody = std::string(998, 'a') + "\n" + std::string(10, 'b');
    EXPECT_STREQ(encodingOf(true), "8bit");
    email.textBody = std::string(999, 'a');
    EXPECT_STREQ(encodingOf(true), "quoted-printable");

    EXPECT_TRUE(isSafeFor8BitTransfer(""));
    EXPECT_TRUE(isSafeFor8BitTransfer("tab\there\r\n\xC3\xA9"));
    EXPECT_FALSE(isSafeFor8BitTransfer("bell\x07"));
    EXPECT_FALSE(isSafeFor8BitTransfer("del\x7F"));
    // On the wire only CR and LF end a line.
    EXPECT_FALSE(isSafeFor8BitTransfer(std::string(998, 'a') + "\xE2\x80\xA8" + std::string(998, 'a')));
}

TEST(MimeWriter, ReceivedValuesCannotInjectFieldsOrParts) {
    Email email;
    email.sender = EmailAddress(std::nullopt, "me@example.org");
    email.htmlBody = "<p>x</p>";
    email.attachments = std::vector<Attachment>{
        {"a.png", "image/png\r\nX-Injected: 1\r\n\r\n--fake", "data", "cid\r\nX-Injected: 2", true},
        {"b.bin", "application/octet-stream\nX-Injected: 3", "data", std::nullopt, false},
    };
    const auto message = constructContent(email, false);
    EXPECT_EQ(message.find("\nX-Injected"), std::string::npos) << message;
    EXPECT_EQ(message.find("\n--fake"), std::string::npos);
    EXPECT_NE(message.find("Content-ID: <cid  X-Injected: 2>\r\n"), std::string::npos);
}

// Text from outside may hold bytes that are not UTF-8; each is written as
// U+FFFD and nothing else moves. Two invalid bytes around a dropped control
// must not join into a C1 control.
TEST(MimeWriter, InvalidBytesInSubjectsAndFileNames) {
    const std::string bad = "\xEF\xBF\xBD";
    // A file name keeps its first 255 characters.
    std::string longName = std::string(150, 'a') + "\xFF";
    std::string longSubject = std::string(150, 'a') + bad;
    std::string longFileName = longSubject;
    for (int i = 0; i < 150; ++i) {
        longName += "\xC3\xA9";
        longSubject += "\xC3\xA9";
        longFileName += i < 104 ? "\xC3\xA9" : "";
    }
    struct Case {
        std::string input;
        std::string subject;
        std::string fileName;
    };
    const std::vector<Case> cases = {
        {"\xFFstart.pdf", bad + "start.pdf", bad + "start.pdf"},
        {"mid\x80-way.pdf", "mid" + bad + "-way.pdf", "mid" + bad + "-way.pdf"},
        {"end.pdf\xE2\x82", "end.pdf" + bad, "end.pdf" + bad},
        {"R\xC3\xA9sum\xC3\xA9 \xFE of the quarter", "R\xC3\xA9sum\xC3\xA9 " + bad + " of the quarter",
         "R\xC3\xA9sum\xC3\xA9 " + bad + " of the quarter"},
        {longName + ".pdf", longSubject + ".pdf", longFileName},
        {"x\xC2\x01\x85y", "x" + bad + bad + "y", "x" + bad + bad + "y"},
        {std::string("x\xC2\0\x9Fy", 5), "x" + bad + bad + "y", "x" + bad + bad + "y"},
        {"x\xC2\r\n\x80y", "x" + bad + "  " + bad + "y", "x" + bad + bad + "y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(headerSafeText(c.input), c.subject);
        Email email;
        email.sender = EmailAddress(std::nullopt, "me@example.org");
        email.subject = c.input;
        email.textBody = "text";
        email.attachments = std::vector<Attachment>{{c.input, "application/pdf", "%PDF", std::nullopt, false}};
        std::string message;
        ASSERT_NO_THROW(message = constructContent(email, true));
        ASSERT_LT(message.size(), 8192u);
        EXPECT_EQ(message.find('\0'), std::string::npos);
        EXPECT_LE(longestLine(message), 998u);
        for (const auto& [reader, reading] : readings(message)) {
            SCOPED_TRACE(reader);
            // GMime drops the encoded words that follow a padded word holding
            // U+FFFD, however well formed, so only Python reads the subject.
            if (reader == "python") {
                EXPECT_EQ(reading.subject, c.subject);
            }
            EXPECT_EQ(reading.fileNames, std::vector<std::string>{c.fileName});
        }
    }
}

TEST(MimeWriter, PartDetails) {
    Email email;
    email.sender = EmailAddress(std::nullopt, "");
    email.attachments = std::vector<Attachment>{{"pic.png", "image/png", "", "c1", true}};
    auto message = constructContent(email, false);
    EXPECT_NE(message.find("@ostrel.local>\r\n"), std::string::npos);
    EXPECT_NE(message.find("Content-Disposition: attachment; filename=\"pic.png\"\r\n\r\n\r\n\r\n"), std::string::npos)
        << "an inline part without an HTML body is a regular part with an empty body";
    EXPECT_EQ(message.find("Content-ID"), std::string::npos);

    email.sender = EmailAddress(std::nullopt, "no-at-sign");
    email.htmlBody = "<img src=cid:c1>";
    email.attachments = std::vector<Attachment>{{"pic.png", "image/png", "x", std::nullopt, true}};
    message = constructContent(email, false);
    EXPECT_NE(message.find("@no-at-sign>\r\n"), std::string::npos);
    EXPECT_NE(message.find("Content-Type: multipart/related;"), std::string::npos);
    EXPECT_EQ(message.find("multipart/mixed"), std::string::npos);
    EXPECT_EQ(message.find("Content-ID"), std::string::npos);
    EXPECT_EQ(message.find("\r\nTo:"), std::string::npos);
    EXPECT_EQ(message.find("\r\nCc:"), std::string::npos);
}

TEST(MimeWriter, DateAndMessageID) {
    using namespace std::chrono;
    const auto date = sys_days(year(2024) / March / 5) + hours(13) + minutes(3) + seconds(9);
    EXPECT_EQ(mimeDateString(date, "Europe/Berlin"), "Tue, 05 Mar 2024 14:03:09 +0100");
    EXPECT_EQ(mimeDateString(date, "America/New_York"), "Tue, 05 Mar 2024 08:03:09 -0500");
    EXPECT_TRUE(makeMessageID("a@b@host.example").ends_with("@host.example>"));
    EXPECT_TRUE(makeMessageID("@@").ends_with("@ostrel.local>"));
}

} // namespace
} // namespace ostrel::mime
