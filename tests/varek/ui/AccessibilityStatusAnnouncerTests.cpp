#include "varek/ui/AccessibilityStatusAnnouncer.h"

#include "QtTestApplication.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using varek::ui::AccessibilityStatusAnnouncer;

namespace {

class AccessibilityStatusAnnouncerTests : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<varek::ui::testing::QtTestApplication>();
        label_ = std::make_unique<QLabel>();
        label_->show();
        announcer_ = new AccessibilityStatusAnnouncer(label_.get());
        spy_ = std::make_unique<QSignalSpy>(announcer_, &AccessibilityStatusAnnouncer::announced);
    }
    void TearDown() override {
        spy_.reset();
        label_.reset();
        app_.reset();
    }

    // The announcer posts its text for the event loop's next turn, and a
    // newer text supersedes one not yet posted: that turn decides what was
    // announced.
    QStringList settle() {
        QCoreApplication::processEvents();
        QStringList texts;
        for (const auto& arguments : *spy_) {
            texts << arguments.at(0).toString();
        }
        spy_->clear();
        return texts;
    }

    std::unique_ptr<varek::ui::testing::QtTestApplication> app_;
    std::unique_ptr<QLabel> label_;
    AccessibilityStatusAnnouncer* announcer_ = nullptr;
    std::unique_ptr<QSignalSpy> spy_;
};

} // namespace

TEST_F(AccessibilityStatusAnnouncerTests, AnnouncesEachNewTextOnce) {
    announcer_->setMessage(QString("Sending…"));
    EXPECT_EQ(settle(), QStringList{"Sending…"});
    announcer_->setMessage(QString("Sent"));
    EXPECT_EQ(settle(), QStringList{"Sent"});
    announcer_->setMessage(QString("Sent"));
    announcer_->setMessage(QString("  Sent\n"));
    EXPECT_EQ(settle(), QStringList{});
}

TEST_F(AccessibilityStatusAnnouncerTests, ClearingLetsTheSameTextSpeakAgain) {
    announcer_->setMessage(QString("Offline"));
    EXPECT_EQ(settle(), QStringList{"Offline"});
    announcer_->setMessage(QString(" \n "));
    EXPECT_EQ(announcer_->lastAnnouncement(), std::nullopt);
    announcer_->setMessage(std::nullopt);
    announcer_->setMessage(QString("Offline"));
    EXPECT_EQ(settle(), QStringList{"Offline"});
}

TEST_F(AccessibilityStatusAnnouncerTests, QuickChangesSpeakOnlyTheNewest) {
    announcer_->setMessage(QString("Connecting"));
    announcer_->setMessage(QString("Connected"));
    EXPECT_EQ(settle(), QStringList{"Connected"});
}

// Whether Orca then speaks depends on the session's accessibility bus, which
// the test display lacks; what reaches Qt's accessibility layer is checked.
TEST_F(AccessibilityStatusAnnouncerTests, TheStatusWidgetCarriesTheAnnouncedName) {
    announcer_->setMessage(QString("3 new messages"));
    EXPECT_EQ(settle(), QStringList{"3 new messages"});
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label_.get());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), "3 new messages");
}
