#pragma once

#include <QWidget>

#include <filesystem>
#include <vector>

class QLabel;
class QPdfDocument;
class QPdfView;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace varek::ui {

// The preview window behind AttachmentQuickLookController: one item at a
// time with previous and next, and the kind of page each file type gets.
class AttachmentPreviewWindow : public QWidget {
    Q_OBJECT

public:
    enum class PageKind { empty, image, pdf, text, unavailable };

    // Text files are shown up to this size.
    static constexpr std::int64_t maximumTextBytes = 2 * 1024 * 1024;

    explicit AttachmentPreviewWindow(QWidget* parent = nullptr);

    void setItems(std::vector<std::filesystem::path> items);
    void showItem(int index);

    int currentIndex() const { return current_; }
    PageKind currentPageKind() const { return kind_; }

private:
    void showPage(PageKind kind);
    void openExternally();

    std::vector<std::filesystem::path> items_;
    int current_ = -1;
    PageKind kind_ = PageKind::empty;

    QLabel* title_;
    QLabel* position_;
    QPushButton* previous_;
    QPushButton* next_;
    QStackedWidget* pages_;
    QLabel* emptyPage_;
    QScrollArea* imageArea_;
    QLabel* image_;
    QPdfDocument* pdfDocument_;
    QPdfView* pdfView_;
    QPlainTextEdit* text_;
    QWidget* unavailablePage_;
    QLabel* unavailableMessage_;
};

} // namespace varek::ui
