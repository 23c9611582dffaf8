#pragma once

#include <QByteArray>
#include <QString>
#include <QTextCharFormat>

#include <memory>
#include <stdexcept>

class QTextDocument;

namespace varek::ui {

// Conversions between rich text (a QTextDocument) and the restricted HTML of
// composed mail. Rich text is reduced to what the system supports: the system
// font at 10 to 36 points with bold and italic, underline, strikethrough,
// links to http, https and mailto, and bounded paragraph spacing and indents.
// Everything else (colours, images, other fonts, lists, tables) is dropped.
// Must run on the GUI thread (fonts and palette come from the application).

enum class DocumentType { html, plainText, rtf, rtfd };

struct DocumentReadingOptions {
    DocumentType type = DocumentType::html;
    QByteArray characterEncoding = "UTF-8"; // for HTML and plain text
};

// The importer could not read the data: a format Qt has no reader for (RTF,
// RTFD) or an unknown character encoding.
class DocumentImportError : public std::runtime_error {
public:
    enum class Case { unsupportedDocumentType, unknownCharacterEncoding };
    explicit DocumentImportError(Case kind);
    Case kind() const noexcept { return kind_; }

private:
    Case kind_;
};

// The system font at its size in the label colour: every sanitised run
// starts from these.
QTextCharFormat defaultTextAttributes();

// Never fails: HTML the importer cannot use falls back to its stripped text.
std::unique_ptr<QTextDocument> attributedStringFromHTML(const QString& html);
std::unique_ptr<QTextDocument> sanitizeAttributedText(const QTextDocument& text);
QString attributedTextToHTML(const QTextDocument& text);
QString renderedPlainTextFromHTML(const QString& html);
// Throws DocumentImportError.
std::unique_ptr<QTextDocument> attributedStringFromDocumentData(const QByteArray& data,
                                                                const DocumentReadingOptions& options);

} // namespace varek::ui
