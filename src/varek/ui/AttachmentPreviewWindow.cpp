#include "varek/ui/AttachmentPreviewWindow.h"

#include "varek/foundation/BoundedFileReader.h"
#include "varek/foundation/Localization.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMimeDatabase>
#include <QPdfDocument>
#include <QPdfView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QUrl>
#include <QVBoxLayout>

namespace varek::ui {

using foundation::Localization;

namespace {

QString text(std::string_view key, std::string_view english) {
    return QString::fromStdString(Localization::text(key, english));
}

QString pathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

AttachmentPreviewWindow::PageKind kindOf(const std::filesystem::path& path) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(pathText(path));
    if (type.inherits("application/pdf")) {
        return AttachmentPreviewWindow::PageKind::pdf;
    }
    if (QImageReader::supportedMimeTypes().contains(type.name().toLatin1())) {
        return AttachmentPreviewWindow::PageKind::image;
    }
    if (type.inherits("text/plain")) {
        return AttachmentPreviewWindow::PageKind::text;
    }
    return AttachmentPreviewWindow::PageKind::unavailable;
}

} // namespace

AttachmentPreviewWindow::AttachmentPreviewWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("attachmentPreviewWindow");
    setWindowTitle(text("attachment.preview.title", "Attachment Preview"));
    resize(720, 640);

    title_ = new QLabel(this);
    title_->setObjectName("previewTitle");
    title_->setTextFormat(Qt::PlainText);
    position_ = new QLabel(this);
    position_->setObjectName("previewPosition");
    previous_ = new QPushButton(text("attachment.preview.previous", "Previous"), this);
    previous_->setObjectName("previewPrevious");
    next_ = new QPushButton(text("attachment.preview.next", "Next"), this);
    next_->setObjectName("previewNext");
    connect(previous_, &QPushButton::clicked, this, [this] { showItem(current_ - 1); });
    connect(next_, &QPushButton::clicked, this, [this] { showItem(current_ + 1); });

    pages_ = new QStackedWidget(this);
    pages_->setObjectName("previewPages");
    emptyPage_ = new QLabel(text("attachment.preview.none", "No attachment to preview."), pages_);
    emptyPage_->setAlignment(Qt::AlignCenter);
    image_ = new QLabel;
    image_->setObjectName("previewImage");
    image_->setAlignment(Qt::AlignCenter);
    imageArea_ = new QScrollArea(pages_);
    imageArea_->setWidget(image_);
    imageArea_->setWidgetResizable(true);
    pdfDocument_ = new QPdfDocument(this);
    pdfView_ = new QPdfView(pages_);
    pdfView_->setObjectName("previewPdf");
    pdfView_->setDocument(pdfDocument_);
    pdfView_->setPageMode(QPdfView::PageMode::MultiPage);
    pdfView_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    text_ = new QPlainTextEdit(pages_);
    text_->setObjectName("previewText");
    text_->setReadOnly(true);
    unavailablePage_ = new QWidget(pages_);
    unavailableMessage_ = new QLabel(unavailablePage_);
    unavailableMessage_->setAlignment(Qt::AlignCenter);
    auto* open = new QPushButton(text("attachment.preview.open", "Open with Default Application"), unavailablePage_);
    open->setObjectName("previewOpen");
    connect(open, &QPushButton::clicked, this, &AttachmentPreviewWindow::openExternally);
    auto* unavailableLayout = new QVBoxLayout(unavailablePage_);
    unavailableLayout->addStretch();
    unavailableLayout->addWidget(unavailableMessage_);
    unavailableLayout->addWidget(open, 0, Qt::AlignCenter);
    unavailableLayout->addStretch();
    for (QWidget* page : {static_cast<QWidget*>(emptyPage_), static_cast<QWidget*>(imageArea_),
                          static_cast<QWidget*>(pdfView_), static_cast<QWidget*>(text_), unavailablePage_}) {
        pages_->addWidget(page);
    }

    auto* bar = new QHBoxLayout;
    bar->addWidget(previous_);
    bar->addWidget(title_, 1);
    bar->addWidget(position_);
    bar->addWidget(next_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(pages_, 1);
    showItem(-1);
}

void AttachmentPreviewWindow::setItems(std::vector<std::filesystem::path> items) {
    items_ = std::move(items);
    showItem(items_.empty() ? -1 : 0);
}

void AttachmentPreviewWindow::showItem(int index) {
    const int count = static_cast<int>(items_.size());
    current_ = index >= 0 && index < count ? index : -1;
    previous_->setEnabled(current_ > 0);
    next_->setEnabled(current_ >= 0 && current_ + 1 < count);
    pdfDocument_->close();
    image_->clear();
    text_->clear();
    if (current_ < 0) {
        title_->clear();
        position_->clear();
        showPage(PageKind::empty);
        return;
    }
    const auto& path = items_[static_cast<std::size_t>(current_)];
    title_->setText(QString::fromStdString(path.filename().string()));
    position_->setText(QString::fromStdString(Localization::format(
        "attachment.preview.position", "%1$@ of %2$@", {std::to_string(current_ + 1), std::to_string(count)})));
    unavailableMessage_->setText(text("attachment.preview.unavailable", "No preview for this file type."));

    PageKind kind = kindOf(path);
    if (kind == PageKind::image) {
        QImageReader reader(pathText(path));
        reader.setAutoTransform(true);
        const QImage picture = reader.read();
        if (picture.isNull()) {
            kind = PageKind::unavailable;
        } else {
            const QSize room = imageArea_->viewport()->size().expandedTo(QSize(320, 240));
            image_->setPixmap(
                QPixmap::fromImage(picture.size().width() > room.width() || picture.size().height() > room.height()
                                       ? picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                       : picture));
        }
    } else if (kind == PageKind::pdf) {
        if (pdfDocument_->load(pathText(path)) != QPdfDocument::Error::None) {
            kind = PageKind::unavailable;
        }
    } else if (kind == PageKind::text) {
        try {
            const auto bytes = foundation::BoundedFileReader::readData(path, maximumTextBytes);
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Default);
            text_->setPlainText(decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()))));
        } catch (const foundation::BoundedFileReaderError&) {
            kind = PageKind::unavailable;
            unavailableMessage_->setText(text("attachment.preview.unreadable", "This file cannot be previewed."));
        }
    }
    showPage(kind);
}

void AttachmentPreviewWindow::showPage(PageKind kind) {
    kind_ = kind;
    switch (kind) {
    case PageKind::empty: pages_->setCurrentWidget(emptyPage_); break;
    case PageKind::image: pages_->setCurrentWidget(imageArea_); break;
    case PageKind::pdf: pages_->setCurrentWidget(pdfView_); break;
    case PageKind::text: pages_->setCurrentWidget(text_); break;
    case PageKind::unavailable: pages_->setCurrentWidget(unavailablePage_); break;
    }
}

void AttachmentPreviewWindow::openExternally() {
    if (current_ >= 0) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(pathText(items_[static_cast<std::size_t>(current_)])));
    }
}

} // namespace varek::ui
