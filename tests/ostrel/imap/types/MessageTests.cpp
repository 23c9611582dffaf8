#include "ostrel/imap/types/Message.h"

#include "ostrel/imap/types/ModelCoding.h"

#include <gtest/gtest.h>

namespace ostrel::imap {
namespace {

MessagePart part(std::string contentType, std::optional<std::string> disposition = {},
                 std::optional<std::string> filename = {}, std::optional<std::string> contentId = {},
                 std::optional<std::string> data = {}) {
    static std::uint32_t next = 0;
    MessagePart part;
    part.section = {++next};
    part.contentType = std::move(contentType);
    part.disposition = std::move(disposition);
    part.filename = std::move(filename);
    part.contentId = std::move(contentId);
    part.data = std::move(data);
    return part;
}

std::vector<std::string> types(const std::vector<MessagePart>& parts) {
    std::vector<std::string> out;
    for (const auto& p : parts)
        out.push_back(p.contentType + (p.filename ? " " + *p.filename : ""));
    return out;
}

using Types = std::vector<std::string>;

TEST(Message, SortsPartsIntoAttachmentsInlinePartsAndBodies) {
    Message message;
    message.parts = {
        part("text/html", {}, {}, {}, "<p>x</p>"),
        part("application/pdf", "ATTACHMENT"),
        part("image/png", "attachment", "logo.png", "<logo@x>"),
        part("application/zip", {}, "a.zip"),
        part("application/octet-stream", {}, ""),
        part("text/plain", "Attachment", "notes.txt", {}, "not the body"),
        part("text/plain; charset=utf-8"),
        part("TEXT/PLAIN", {}, {}, {}, "later plain body"),
    };
    EXPECT_EQ(types(message.attachments()),
              (Types{"application/pdf", "application/zip a.zip", "text/plain notes.txt"}));
    EXPECT_EQ(types(message.inlineParts()), (Types{"image/png logo.png"}));
    EXPECT_EQ(types(message.textParts()), (Types{"text/html", "text/plain; charset=utf-8", "TEXT/PLAIN"}));
    EXPECT_EQ(message.textPart()->contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(message.htmlPart()->contentType, "text/html");
    // The first plain part has no data; the later one is not consulted.
    EXPECT_FALSE(message.textBody());
    EXPECT_EQ(message.htmlBody(), "<p>x</p>");
    EXPECT_EQ(message.preview(100), "x");
}

TEST(Message, Preview) {
    auto with = [](std::vector<MessagePart> parts) {
        Message message;
        message.parts = std::move(parts);
        return message;
    };
    auto plain = with({part("text/plain", {}, {}, {}, "  Hello world, again \n")});
    EXPECT_EQ(plain.preview(10), "Hello worl...");
    EXPECT_EQ(plain.preview(100), "Hello world, again");
    EXPECT_EQ(plain.preview(18), "Hello world, again");
    EXPECT_EQ(with({part("text/html", {}, {}, {}, "<p>Hi <b>there</b></p>")}).preview(100), "Hi there");
    // An empty plain body wins over HTML.
    EXPECT_EQ(with({part("text/html", {}, {}, {}, "<p>Hi</p>"), part("text/plain", {}, {}, {}, " ")}).preview(5), "");
    EXPECT_EQ(with({part("image/png")}).preview(1), "No preview available");
    // Characters as the reader sees them, not bytes.
    EXPECT_EQ(with({part("text/plain", {}, {}, {}, "e\xCC\x81t\xC3\xA9!")}).preview(2), "e\xCC\x81t...");
}

TEST(Message, Descriptions) {
    Message message;
    message.header.sequenceNumber = SequenceNumber{12};
    message.header.subject = "Hello";
    EXPECT_EQ(message.description(), "Email #12 | Hello | From: No sender");
    message.header.subject = std::string(50, 's');
    message.header.from = std::string(30, 'f');
    EXPECT_EQ(message.description(), "Email #12 | " + std::string(50, 's') + " | From: " + std::string(30, 'f'));
    message.header.subject = std::string(51, 's');
    message.header.from = std::string(31, 'f');
    EXPECT_EQ(message.description(),
              "Email #12 | " + std::string(47, 's') + "... | From: " + std::string(27, 'f') + "...");
    message.header.subject.reset();
    EXPECT_TRUE(message.description().starts_with("Email #12 | No subject | From: "));

    MessageInfo summary;
    summary.from = "a@x";
    summary.subject = "Hi";
    summary.parts = {part("text/plain"), part("application/pdf", {}, "a.pdf")};
    summary.parts[1].section = {2, 1};
    EXPECT_EQ(summary.description(), "From: a@x\nSubject: Hi\n\n\nParts:\n- " + summary.parts[0].sectionText() +
                                         ": text/plain\n- 2.1: application/pdf (a.pdf)");

    message.header.flags = {Flag::Kind::seen, Flag::custom("$Label")};
    message.parts = {part("application/pdf", "attachment", "secret-plans.pdf"), part("text/plain")};
    auto debug = message.debugDescription();
    EXPECT_EQ(debug, "Message {\n  Sequence: 12\n  UID present: false\n  Headers: [redacted]\n  Flags: 2\n"
                     "  MIME parts: 2\n  Attachments: [names redacted] (1 file(s))\n}");
}

TEST(Message, StoredFormsRoundTrip) {
    MessageInfo info;
    info.sequenceNumber = SequenceNumber{3};
    info.uid = UID{7};
    info.subject = "S";
    info.to = {"a@x"};
    info.date = mime::MailTime(std::chrono::seconds(978'307'200 + 10));
    info.flags = {Flag::Kind::seen, Flag::custom("$Forwarded")};
    info.parts = {part("text/plain", {}, {}, {}, std::string("\0\xFF", 2))};
    info.additionalFields = std::map<std::string, std::string>{{"REPLY-TO", "r@x"}};

    nlohmann::json json = Message{info, info.parts};
    EXPECT_EQ(json["header"]["uid"], 7);
    EXPECT_EQ(json["header"]["date"], 10.0);
    EXPECT_EQ(json["header"]["flags"], nlohmann::json({"seen", "$Forwarded"}));
    EXPECT_FALSE(json["header"].contains("from"));
    EXPECT_EQ(json["parts"][0]["data"], "AP8=");
    EXPECT_EQ(json["parts"][0]["section"], nlohmann::json({{"numbers", {info.parts[0].section.numbers[0]}}}));

    auto back = json.get<Message>();
    EXPECT_EQ(back.header.uid, UID{7});
    EXPECT_EQ(back.header.date, info.date);
    EXPECT_EQ(back.header.flags, info.flags);
    EXPECT_EQ(back.header.additionalFields, info.additionalFields);
    EXPECT_EQ(back.parts.at(0).data, info.parts[0].data);
    EXPECT_EQ(back.header.parts.at(0).section, info.parts[0].section);

    auto minimal = nlohmann::json({{"sequenceNumber", 4}}).get<MessageInfo>();
    EXPECT_EQ(minimal.sequenceNumber, SequenceNumber{4});
    EXPECT_TRUE(minimal.to.empty() && minimal.flags.empty() && minimal.parts.empty());
    EXPECT_FALSE(minimal.headerSectionWasTruncated || minimal.uid || minimal.date || minimal.additionalFields);

    EXPECT_THROW(nlohmann::json({{"uid", 4}}).get<MessageInfo>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json({{"header", {{"sequenceNumber", 1}}}}).get<Message>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json({{"contentType", "text/plain"}}).get<MessagePart>(), nlohmann::json::exception);
}

} // namespace
} // namespace ostrel::imap
