#include "varek/viewmodels/AttachmentPresentation.h"

#include "varek/model/entities/RecordJson.h"
#include "varek/model/outbox/OutboxStatus.h"

#include <gtest/gtest.h>

using namespace varek::model;
using namespace varek::viewmodels;

TEST(AttachmentPresentationTests, SymbolsByMimeType) {
    const std::pair<const char*, const char*> cases[] = {
        {"image/png", "photo"},
        {"application/pdf", "doc.richtext"},
        {"application/zip", "doc.zipper"},
        {"audio/mpeg", "music.note"},
        {"video/mp4", "film"},
        {"text/plain", "doc.text"},
        {"Text/Plain; charset=utf-8", "doc.text"},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "tablecells"},
        {"application/vnd.oasis.opendocument.presentation", "rectangle.on.rectangle"},
        {"text/x-python", "doc.text"},
        {"", "doc"},
        {"application/x-unknown-thing", "doc"},
        {"garbage", "doc"},
    };
    for (const auto& [mime, symbol] : cases) {
        EXPECT_EQ(attachmentSymbolName(mime), symbol) << mime;
    }
    DecryptedAttachment decrypted;
    decrypted.mimeType = "image/png";
    EXPECT_EQ(decrypted.systemImageName(), attachmentSymbolName("image/png"));
    EXPECT_EQ(preferredFilenameExtension("application/pdf"), "pdf");
}

TEST(AttachmentPresentationTests, ZeroSizeIsAWord) {
    EXPECT_EQ(formattedFileSize(0), "Zero KB");
    EXPECT_EQ(formattedFileSize(1500000), "1.5 MB");
}

TEST(AttachmentPresentationTests, OutboxAttachmentJsonAndLenientColumns) {
    const OutboxAttachment attachment{"a.pdf", "application/pdf", "/x/a.pdf", 12, std::nullopt};
    EXPECT_EQ(encodeRecordJson(attachment.toJson()),
              R"({"filename":"a.pdf","localPath":"/x/a.pdf","mimeType":"application/pdf","size":12})");
    EXPECT_EQ(OutboxAttachment::fromJson(attachment.toJson()), attachment);

    EXPECT_TRUE(outboxAttachmentsFromJsonText(std::nullopt).empty());
    EXPECT_TRUE(outboxAttachmentsFromJsonText("[]").empty());
    EXPECT_TRUE(outboxAttachmentsFromJsonText(encodeRecordJson(attachment.toJson())).empty());
    EXPECT_TRUE(outboxAttachmentsFromJsonText("[{").empty());
    EXPECT_EQ(outboxAttachmentsFromJsonText("[" + encodeRecordJson(attachment.toJson()) + "]").size(), 1u);
    EXPECT_EQ(stringListFromJsonText(R"(["a","b"])"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(stringListFromJsonText(R"(["a",1])").empty());
}
