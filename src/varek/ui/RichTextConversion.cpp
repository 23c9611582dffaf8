#include "varek/ui/RichTextConversion.h"

#include "varek/foundation/ComposedHTML.h"

#include <QGuiApplication>
#include <QPalette>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <vector>

namespace varek::ui {

namespace {

constexpr qreal minimumPointSize = 10;
constexpr qreal maximumPointSize = 36;
constexpr qreal maximumParagraphSpacing = 24;
constexpr qreal maximumIndent = 72;
constexpr QChar objectReplacement(0xFFFC);

const char* describe(DocumentImportError::Case kind) {
    switch (kind) {
    case DocumentImportError::Case::unsupportedDocumentType: return "The document type cannot be read.";
    case DocumentImportError::Case::unknownCharacterEncoding: return "The character encoding is not known.";
    }
    return "The document cannot be read.";
}

QFont systemFont() { return QGuiApplication::font(); }

qreal systemFontSize() {
    const QFont font = systemFont();
    return font.pointSizeF() > 0 ? font.pointSizeF() : 12;
}

std::optional<QUrl> allowedLinkURL(const QTextCharFormat& format) {
    if (!format.isAnchor() || format.anchorHref().isEmpty()) {
        return std::nullopt;
    }
    const QString href = format.anchorHref();
    if (!foundation::isAllowedLinkURL(href.toStdString())) {
        return std::nullopt;
    }
    QUrl url(href.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

QTextCharFormat sanitizedRunAttributes(const QTextCharFormat& run) {
    QTextCharFormat format = defaultTextAttributes();
    if (run.hasProperty(QTextFormat::FontPointSize) || run.hasProperty(QTextFormat::FontWeight) ||
        run.hasProperty(QTextFormat::FontItalic)) {
        const qreal size = run.hasProperty(QTextFormat::FontPointSize)
                               ? std::clamp(run.fontPointSize(), minimumPointSize, maximumPointSize)
                               : std::clamp(systemFontSize(), minimumPointSize, maximumPointSize);
        QFont font = systemFont();
        font.setPointSizeF(size);
        font.setBold(run.fontWeight() >= QFont::DemiBold);
        font.setItalic(run.fontItalic());
        format.setFont(font, QTextCharFormat::FontPropertiesAll);
    }
    if (run.fontUnderline() || run.underlineStyle() != QTextCharFormat::NoUnderline) {
        format.setUnderlineStyle(run.underlineStyle() != QTextCharFormat::NoUnderline
                                     ? run.underlineStyle()
                                     : QTextCharFormat::SingleUnderline);
    }
    if (run.fontStrikeOut()) {
        format.setFontStrikeOut(true);
    }
    if (const auto url = allowedLinkURL(run)) {
        format.setAnchor(true);
        format.setAnchorHref(url->toString(QUrl::FullyEncoded));
        format.setForeground(QGuiApplication::palette().color(QPalette::Link));
        format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    }
    return format;
}

QTextBlockFormat sanitizedParagraphStyle(const QTextBlockFormat& style) {
    QTextBlockFormat format;
    format.setTopMargin(std::clamp(style.topMargin(), 0.0, maximumParagraphSpacing));
    format.setBottomMargin(std::clamp(style.bottomMargin(), 0.0, maximumParagraphSpacing));
    format.setTextIndent(std::clamp(style.textIndent(), 0.0, maximumIndent));
    format.setLeftMargin(std::clamp(style.leftMargin(), 0.0, maximumIndent));
    // A tail indent reaches in from the right; Qt keeps it as a right margin.
    format.setRightMargin(-std::clamp(-style.rightMargin(), -maximumIndent, 0.0));
    if (style.hasProperty(QTextFormat::BlockAlignment)) {
        format.setAlignment(style.alignment());
    }
    if (style.hasProperty(QTextFormat::LayoutDirection)) {
        format.setLayoutDirection(style.layoutDirection());
    }
    return format;
}

std::unique_ptr<QTextDocument> emptyDocument() {
    auto document = std::make_unique<QTextDocument>();
    document->setDefaultFont(systemFont());
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    document->setDefaultTextOption(option);
    QTextCursor(document.get()).setCharFormat(defaultTextAttributes());
    return document;
}

bool isAttachment(const QTextFragment& fragment) {
    return fragment.charFormat().isImageFormat() || fragment.charFormat().objectType() != QTextFormat::NoObject;
}

struct Run {
    QString text;
    bool italic = false;
    bool bold = false;
    bool underline = false;
    bool strikethrough = false;
    std::optional<QUrl> link;

    bool sameAttributes(const Run& other) const {
        return italic == other.italic && bold == other.bold && underline == other.underline &&
               strikethrough == other.strikethrough && link == other.link;
    }
};

// Runs in document order, paragraph ends carried as a line feed by the run
// before them, and neighbours with equal attributes merged.
std::vector<Run> runsOf(const QTextDocument& text) {
    std::vector<Run> runs;
    for (QTextBlock block = text.begin(); block.isValid(); block = block.next()) {
        if (block != text.begin()) {
            if (runs.empty()) {
                runs.emplace_back();
            }
            runs.back().text += QLatin1Char('\n');
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            Run run;
            run.text = fragment.text();
            run.italic = format.fontItalic();
            run.bold = format.fontWeight() >= QFont::DemiBold;
            run.underline = format.fontUnderline() || format.underlineStyle() != QTextCharFormat::NoUnderline;
            run.strikethrough = format.fontStrikeOut();
            run.link = allowedLinkURL(format);
            if (!runs.empty() && runs.back().sameAttributes(run)) {
                runs.back().text += run.text;
            } else {
                runs.push_back(std::move(run));
            }
        }
    }
    return runs;
}

} // namespace

DocumentImportError::DocumentImportError(Case kind) : std::runtime_error(describe(kind)), kind_(kind) {}

QTextCharFormat defaultTextAttributes() {
    QTextCharFormat format;
    QFont font = systemFont();
    font.setPointSizeF(systemFontSize());
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    format.setForeground(QGuiApplication::palette().color(QPalette::WindowText));
    return format;
}

std::unique_ptr<QTextDocument> attributedStringFromDocumentData(const QByteArray& data,
                                                                const DocumentReadingOptions& options) {
    if (options.type == DocumentType::rtf || options.type == DocumentType::rtfd) {
        throw DocumentImportError(DocumentImportError::Case::unsupportedDocumentType);
    }
    QStringDecoder decoder(options.characterEncoding.constData());
    if (!decoder.isValid()) {
        throw DocumentImportError(DocumentImportError::Case::unknownCharacterEncoding);
    }
    const QString text = decoder.decode(data);
    auto document = std::make_unique<QTextDocument>();
    if (options.type == DocumentType::html) {
        document->setHtml(text);
    } else {
        document->setPlainText(text);
    }
    return document;
}

std::unique_ptr<QTextDocument> sanitizeAttributedText(const QTextDocument& text) {
    auto result = emptyDocument();
    QTextCursor cursor(result.get());
    bool firstBlock = true;
    bool anyText = false;
    for (QTextBlock block = text.begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat style = sanitizedParagraphStyle(block.blockFormat());
        if (firstBlock) {
            cursor.setBlockFormat(style);
            firstBlock = false;
        } else {
            cursor.insertBlock(style, defaultTextAttributes());
            anyText = true;
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (isAttachment(fragment)) {
                continue;
            }
            QString piece = fragment.text();
            piece.remove(objectReplacement);
            if (piece.isEmpty()) {
                continue;
            }
            cursor.insertText(piece, sanitizedRunAttributes(fragment.charFormat()));
            anyText = true;
        }
    }
    if (!anyText) {
        return emptyDocument();
    }
    return result;
}

std::unique_ptr<QTextDocument> attributedStringFromHTML(const QString& html) {
    const std::string normalized = foundation::normalizeComposedHTML(html.toStdString(), false);
    if (normalized.empty()) {
        return emptyDocument();
    }
    try {
        auto imported =
            attributedStringFromDocumentData(QByteArray::fromStdString(normalized), {DocumentType::html, "UTF-8"});
        if (!imported->isEmpty()) {
            return sanitizeAttributedText(*imported);
        }
    } catch (const DocumentImportError&) {
        // Falls back to the stripped text below.
    }
    QTextDocument plain;
    plain.setPlainText(QString::fromStdString(foundation::stripHTMLToPlainText(normalized)));
    return sanitizeAttributedText(plain);
}

QString attributedTextToHTML(const QTextDocument& text) {
    if (text.isEmpty()) {
        return {};
    }
    std::string html;
    for (const Run& run : runsOf(text)) {
        std::string piece = foundation::escapeTextAsHTML(run.text.toStdString());
        if (piece.empty()) {
            continue;
        }
        if (run.strikethrough) {
            piece = "<s>" + piece + "</s>";
        }
        if (run.underline) {
            piece = "<u>" + piece + "</u>";
        }
        if (run.italic) {
            piece = "<em>" + piece + "</em>";
        }
        if (run.bold) {
            piece = "<strong>" + piece + "</strong>";
        }
        if (run.link) {
            piece = "<a href=\"" +
                    foundation::escapeHTMLAttribute(run.link->toString(QUrl::FullyEncoded).toStdString()) + "\">" +
                    piece + "</a>";
        }
        html += piece;
    }
    return QString::fromStdString(html);
}

QString renderedPlainTextFromHTML(const QString& html) {
    if (html.isEmpty()) {
        return {};
    }
    const auto document = attributedStringFromHTML(html);
    return QString::fromStdString(foundation::normalizePlainTextNewlines(document->toRawText().toStdString()));
}

} // namespace varek::ui
