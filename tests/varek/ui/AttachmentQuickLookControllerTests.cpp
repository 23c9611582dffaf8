#include "varek/ui/AttachmentQuickLookController.h"

#include "varek/ui/AttachmentPreviewWindow.h"

#include "QtTestApplication.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;
using varek::ui::AttachmentPreviewWindow;
using varek::ui::AttachmentQuickLookController;
using Kind = AttachmentPreviewWindow::PageKind;

namespace {

class AttachmentQuickLookControllerTests : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<varek::ui::testing::QtTestApplication>();
        char pattern[] = "/tmp/varek-preview-XXXXXX";
        folder_ = ::mkdtemp(pattern);
    }
    void TearDown() override {
        if (auto* window = AttachmentQuickLookController::shared().window()) {
            delete window;
        }
        fs::remove_all(folder_);
        app_.reset();
    }

    fs::path makeImage() const {
        QImage image(200, 120, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QPainter(&image).fillRect(20, 20, 80, 40, Qt::yellow);
        const fs::path path = folder_ / "photo.png";
        image.save(QString::fromStdString(path.string()));
        return path;
    }

    fs::path makePdf() const {
        const fs::path path = folder_ / "letter.pdf";
        QPdfWriter writer(QString::fromStdString(path.string()));
        QPainter painter(&writer);
        painter.setFont(QFont("Sans", 24));
        painter.drawText(200, 400, "A PDF attachment");
        return path;
    }

    fs::path makeFile(const std::string& name, const std::string& contents) const {
        std::ofstream(folder_ / name) << contents;
        return folder_ / name;
    }

    std::unique_ptr<varek::ui::testing::QtTestApplication> app_;
    fs::path folder_;
};

} // namespace

TEST_F(AttachmentQuickLookControllerTests, PreviewsImagesPdfAndTextAndOffersToOpenTheRest) {
    auto& controller = AttachmentQuickLookController::shared();
    controller.present({makeImage(), makePdf(), makeFile("notes.txt", "line one\nline two\n"),
                        makeFile("data.bin", std::string("\x00\x01\x02\xFF", 4))});
    auto* window = controller.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(controller.numberOfPreviewItems(), 4);
    EXPECT_EQ(controller.previewItemAt(2).filename(), "notes.txt");

    EXPECT_EQ(window->currentIndex(), 0);
    EXPECT_EQ(window->currentPageKind(), Kind::image);
    EXPECT_FALSE(window->findChild<QLabel*>("previewImage")->pixmap().isNull());
    auto* next = window->findChild<QPushButton*>("previewNext");
    auto* previous = window->findChild<QPushButton*>("previewPrevious");
    EXPECT_FALSE(previous->isEnabled());

    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(window->currentPageKind(), Kind::pdf);
    // The page is drawn by a render thread; a blank page has no text's
    // shades of grey.
    auto* pdfPage = window->findChild<QWidget*>("previewPdf");
    ASSERT_NE(pdfPage, nullptr);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return varek::ui::testing::distinctColours(pdfPage->grab().toImage()) > 4; }, 20000));
    const fs::path shots = fs::path(VAREK_BINARY_DIR) / "screenshots";
    fs::create_directories(shots);
    EXPECT_TRUE(window->grab().save(QString::fromStdString((shots / "attachment-preview-pdf.png").string())));

    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(window->currentPageKind(), Kind::text);
    EXPECT_EQ(window->findChild<QPlainTextEdit*>("previewText")->toPlainText(), "line one\nline two\n");
    EXPECT_EQ(window->findChild<QLabel*>("previewPosition")->text(), "3 of 4");

    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(window->currentPageKind(), Kind::unavailable);
    EXPECT_FALSE(next->isEnabled());
    EXPECT_NE(window->findChild<QPushButton*>("previewOpen"), nullptr);
    // Files shown are the caller's: the preview leaves them in place.
    EXPECT_TRUE(fs::exists(folder_ / "data.bin"));
}

TEST_F(AttachmentQuickLookControllerTests, AnEmptyListStillShowsTheWindow) {
    auto& controller = AttachmentQuickLookController::shared();
    controller.present({makeImage()});
    controller.present({});
    auto* window = controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(controller.numberOfPreviewItems(), 0);
    EXPECT_EQ(window->currentPageKind(), Kind::empty);
    EXPECT_EQ(window->currentIndex(), -1);
}

TEST_F(AttachmentQuickLookControllerTests, AnUnreadableImageFallsBackToTheOpenPage) {
    auto& controller = AttachmentQuickLookController::shared();
    controller.present({makeFile("broken.png", "\x89PNG\r\n\x1a\nnot really")});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window()));
    EXPECT_EQ(controller.window()->currentPageKind(), Kind::unavailable);
}
