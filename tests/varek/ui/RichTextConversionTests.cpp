#include "varek/ui/RichTextConversion.h"

#include "QtTestApplication.h"

#include <QApplication>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFragment>
#include <gtest/gtest.h>

#include <memory>

using namespace varek::ui;

namespace {

class RichTextConversionTests : public ::testing::Test {
protected:
    void SetUp() override { app_ = std::make_unique<varek::ui::testing::QtTestApplication>(); }
    void TearDown() override { app_.reset(); }

    static std::vector<QTextFragment> fragments(const QTextDocument& document) {
        std::vector<QTextFragment> result;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                result.push_back(it.fragment());
            }
        }
        return result;
    }

    static std::unique_ptr<QTextDocument> documentWith(const QString& text, const QTextCharFormat& format) {
        auto document = std::make_unique<QTextDocument>();
        QTextCursor(document.get()).insertText(text, format);
        return document;
    }

private:
    std::unique_ptr<varek::ui::testing::QtTestApplication> app_;
};

} // namespace

TEST_F(RichTextConversionTests, SanitisesRuns) {
    QTextCharFormat big;
    big.setFontFamilies({"serif"});
    big.setFontPointSize(72);
    big.setFontWeight(QFont::Bold);
    big.setForeground(Qt::red);
    big.setBackground(Qt::yellow);
    auto sanitized = sanitizeAttributedText(*documentWith("big", big));
    auto format = fragments(*sanitized).front().charFormat();
    EXPECT_EQ(format.fontPointSize(), 36);
    EXPECT_GE(format.fontWeight(), QFont::Bold);
    EXPECT_EQ(format.fontFamilies().toStringList(), QApplication::font().families());
    EXPECT_EQ(format.foreground().color(), QApplication::palette().color(QPalette::WindowText));
    EXPECT_FALSE(format.hasProperty(QTextFormat::BackgroundBrush));

    QTextCharFormat small;
    small.setFontPointSize(6);
    EXPECT_EQ(fragments(*sanitizeAttributedText(*documentWith("s", small))).front().charFormat().fontPointSize(), 10);

    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref("https://example.org/a");
    format = fragments(*sanitizeAttributedText(*documentWith("l", link))).front().charFormat();
    EXPECT_EQ(format.anchorHref(), "https://example.org/a");
    EXPECT_EQ(format.underlineStyle(), QTextCharFormat::SingleUnderline);
    EXPECT_EQ(format.foreground().color(), QApplication::palette().color(QPalette::Link));
    link.setAnchorHref("javascript:alert(1)");
    format = fragments(*sanitizeAttributedText(*documentWith("l", link))).front().charFormat();
    EXPECT_FALSE(format.isAnchor());
    EXPECT_EQ(format.foreground().color(), QApplication::palette().color(QPalette::WindowText));
}

TEST_F(RichTextConversionTests, DropsAttachmentsAndObjectCharacters) {
    QTextDocument onlyImage;
    QTextCursor(&onlyImage).insertImage("x.png");
    auto sanitized = sanitizeAttributedText(onlyImage);
    EXPECT_TRUE(sanitized->isEmpty());
    auto plain = sanitizeAttributedText(*documentWith(QString("a") + QChar(0xFFFC) + "b", {}));
    EXPECT_EQ(plain->toPlainText(), "ab");
}

TEST_F(RichTextConversionTests, ClampsParagraphStyle) {
    QTextDocument document;
    QTextCursor cursor(&document);
    QTextBlockFormat style;
    style.setBottomMargin(40);
    style.setLeftMargin(-5);
    style.setRightMargin(100);
    style.setAlignment(Qt::AlignRight);
    cursor.setBlockFormat(style);
    cursor.insertText("p");
    const auto block = sanitizeAttributedText(document)->begin().blockFormat();
    EXPECT_EQ(block.bottomMargin(), 24);
    EXPECT_EQ(block.leftMargin(), 0);
    EXPECT_EQ(block.rightMargin(), 72);
    EXPECT_EQ(block.alignment(), Qt::AlignRight);
}

TEST_F(RichTextConversionTests, WritesRestrictedHTML) {
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    EXPECT_EQ(attributedTextToHTML(*documentWith("a<b", bold)), "<strong>a&lt;b</strong>");
    EXPECT_EQ(attributedTextToHTML(*documentWith(QString("one") + QChar(0x2028) + "two", bold)),
              "<strong>one<br>\ntwo</strong>");
    QTextCharFormat all;
    all.setFontWeight(QFont::Bold);
    all.setFontItalic(true);
    all.setFontUnderline(true);
    all.setFontStrikeOut(true);
    all.setAnchor(true);
    all.setAnchorHref("https://e.org/?a=1&b=2");
    EXPECT_EQ(attributedTextToHTML(*documentWith("x", all)).toStdString(),
              "<a href=\"https://e.org/?a=1&amp;b=2\"><strong><em><u><s>x</s></u></em></strong></a>");
    EXPECT_EQ(attributedTextToHTML(QTextDocument()), "");
}

TEST_F(RichTextConversionTests, ReadsHTMLThroughTheNormaliser) {
    auto document = attributedStringFromHTML(
        "<p style=\"color:red\"><b>Bold</b> and <a href=\"https://e.org\">link</a>"
        "<a href=\"ftp://x\">ftp</a><script>x()</script><img src=\"https://t.example/p.png\"></p>");
    EXPECT_EQ(document->toPlainText(), "Bold and linkftp");
    EXPECT_EQ(attributedTextToHTML(*document),
              "<strong>Bold</strong> and <a href=\"https://e.org\"><u>link</u></a>ftp");
    EXPECT_TRUE(attributedStringFromHTML("<!-- only a comment -->")->isEmpty());
}

TEST_F(RichTextConversionTests, RendersPlainTextFromHTML) {
    EXPECT_EQ(renderedPlainTextFromHTML(""), "");
    EXPECT_EQ(renderedPlainTextFromHTML("<p>a</p><p>b&nbsp;c</p>").toStdString(), "a\nb c");
    EXPECT_EQ(renderedPlainTextFromHTML("<br>one<br><br><br><br><br>two<br>").toStdString(), "one\n\ntwo");
}

TEST_F(RichTextConversionTests, ReportsUnreadableDocuments) {
    EXPECT_THROW(attributedStringFromDocumentData("{\\rtf1 x}", {DocumentType::rtf, "UTF-8"}), DocumentImportError);
    EXPECT_THROW(attributedStringFromDocumentData("x", {DocumentType::html, "no-such-charset"}), DocumentImportError);
    EXPECT_EQ(attributedStringFromDocumentData("caf\xE9", {DocumentType::plainText, "ISO-8859-1"})->toPlainText(),
              QString::fromUtf8("caf\xC3\xA9"));
}
