#include "varek/model/compose/ComposeValueTypes.h"

#include "varek/model/entities/RecordJson.h"

#include <gtest/gtest.h>

using namespace varek::model;

TEST(ComposeValueTypesTests, FormatsParseOnlyTheirExactRawValues) {
    EXPECT_EQ(composeFormatFromRawValue("Plain Text"), ComposeFormat::plainText);
    EXPECT_EQ(composeFormatFromRawValue("Rich Text"), ComposeFormat::richText);
    for (auto text : {"plainText", "plain text", "markdown", ""}) {
        EXPECT_FALSE(composeFormatFromRawValue(text)) << text;
    }
    EXPECT_EQ(encodeRecordJson(std::string(rawValue(ComposeFormat::richText))), "\"Rich Text\"");
    EXPECT_EQ(compositionModeFromRawValue("replyAll"), CompositionMode::replyAll);
    EXPECT_EQ(compositionModeFromRawValue("new"), CompositionMode::newMessage);
    EXPECT_FALSE(compositionModeFromRawValue("ReplyAll"));
    EXPECT_EQ(displayName(ComposeFormat::markdown), "Markdown");
}

TEST(ComposeValueTypesTests, RecipientJsonLeavesOutAnAbsentName) {
    const EmailRecipient recipient{*Uuid::parse("7d0de80b-32b1-46ce-ab79-b5fbbf24fd24"), std::nullopt, "a@b.example"};
    const auto object = recipient.toJson();
    EXPECT_EQ(encodeRecordJson(object), R"({"address":"a@b.example","id":"7D0DE80B-32B1-46CE-AB79-B5FBBF24FD24"})");
    const auto decoded = EmailRecipient::fromJson(object);
    EXPECT_EQ(decoded, recipient);
    EXPECT_FALSE(decoded.name);

    EXPECT_THROW(EmailRecipient::fromJson(nlohmann::json{{"address", "a@b.example"}}), RecordDecodingError);
    EXPECT_THROW(EmailRecipient::fromJson(nlohmann::json{{"id", recipient.id.toString()}, {"address", 5}}),
                 RecordDecodingError);

    auto renamed = recipient;
    renamed.name = "A";
    EXPECT_NE(renamed, recipient);
}

TEST(ComposeValueTypesTests, WipingZeroesAndReleasesTheContent) {
    PendingAttachment attachment{Uuid::random(), "a.txt", "text/plain", {1, 2, 3}, 3, {}, {}};
    attachment.wipeData();
    EXPECT_TRUE(attachment.data.empty());
    EXPECT_EQ(attachment.size, 0);

    PendingAttachment empty{Uuid::random(), "b.txt", "text/plain", {}, 42, {}, {}};
    empty.wipeData();
    EXPECT_EQ(empty.size, 42);
}
