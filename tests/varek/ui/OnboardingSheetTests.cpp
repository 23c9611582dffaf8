// The onboarding sheet over the main window on a first run, walked by
// keyboard, with a screenshot of every page in the build folder.
#include "varek/ui/OnboardingSheet.h"

#include "MainWindowFixture.h"

#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>

using namespace varek;
using ui::testing::MainWindowFixture;
using ui::testing::saveShot;
using Step = viewmodels::OnboardingStep;

namespace {

class OnboardingSheetTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        defaults_->remove(viewmodels::OnboardingProgress::completedVersionKey);
    }

    static QString progress(ui::OnboardingSheet& sheet) {
        return sheet.findChild<QLabel*>("onboarding.progress")->text();
    }
    // Return, as a keyboard user presses it, wherever the focus is.
    static void pressReturn(ui::OnboardingSheet& sheet) {
        QWidget* target = QApplication::focusWidget();
        if (!target || target->window() != &sheet) target = &sheet;
        QTest::keyClick(target, Qt::Key_Return);
    }
    static void shoot(ui::OnboardingSheet& sheet, const std::string& name) {
        saveShot(sheet, ("onboarding-" + name + ".png").c_str());
    }
};

TEST_F(OnboardingSheetTest, FirstRunWalksEveryPageByKeyboardAndLandsOnTheInbox) {
    auto& window = open();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window.onboardingSheet() && window.onboardingSheet()->isVisible(); }, 10000));
    auto& sheet = *window.onboardingSheet();
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet.parentWidget(), &window);
    EXPECT_GE(sheet.width(), 720);
    EXPECT_GE(sheet.height(), 560);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));

    // Escape does not dismiss it.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet.isVisible());

    // The account page: Continue waits for an account and says why.
    auto* primary = sheet.primaryButton();
    EXPECT_EQ(sheet.pages()->currentWidget(), sheet.page(Step::account));
    EXPECT_EQ(progress(sheet), "Step 1 of 5");
    EXPECT_FALSE(primary->isEnabled());
    EXPECT_EQ(primary->accessibleDescription(), "Add a mail account before continuing.");
    EXPECT_FALSE(sheet.findChild<QPushButton*>("onboarding.back")->isVisible());
    shoot(sheet, "1-account");
    pressReturn(sheet);
    EXPECT_EQ(sheet.model().step(), Step::account);

    // "Add Mail Account…" by keyboard asks for the account setup.
    auto* add = sheet.findChild<QPushButton*>("onboarding.addAccount");
    ASSERT_NE(add, nullptr);
    add->setFocus(Qt::TabFocusReason);
    QTest::keyClick(add, Qt::Key_Space);
    EXPECT_TRUE(window.accountSetupRequested());

    // The account arrives through a save; the page lists it as plain text.
    auto work = account("<b>Work</b>", "me@work.example");
    auto inbox = mailbox(work, "INBOX", "inbox", 2);
    mailbox(work, "Sent", "sent", 0);
    context_->save();
    ASSERT_TRUE(QTest::qWaitFor([&] { return primary->isEnabled(); }, 10000));
    auto* name = sheet.findChild<QLabel*>("onboarding.accountName");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "<b>Work</b>");
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_NE(sheet.findChild<QPushButton*>("onboarding.addAnotherAccount"), nullptr);
    shoot(sheet, "1-account-added");

    pressReturn(sheet);
    EXPECT_EQ(sheet.pages()->currentWidget(), sheet.page(Step::privacy));
    EXPECT_TRUE(sheet.findChild<QPushButton*>("onboarding.back")->isVisible());
    shoot(sheet, "2-privacy");

    // The protection picker by arrow key: the step count follows at once.
    pressReturn(sheet);
    EXPECT_EQ(sheet.pages()->currentWidget(), sheet.page(Step::encryption));
    auto* standard = sheet.findChild<QRadioButton*>("onboarding.encryption.standard");
    ASSERT_TRUE(standard->isChecked());
    standard->setFocus(Qt::TabFocusReason);
    QTest::keyClick(standard, Qt::Key_Right);
    EXPECT_TRUE(sheet.findChild<QRadioButton*>("onboarding.encryption.openPGP")->isChecked());
    EXPECT_EQ(progress(sheet), "Step 3 of 7");
    shoot(sheet, "3-encryption");

    const std::vector<std::pair<Step, std::string>> rest{{Step::identityAndBackup, "4-identity"},
                                                         {Step::keychainRecovery, "5-keyring-recovery"},
                                                         {Step::connector, "6-connector"},
                                                         {Step::notificationsAndDefaults, "7-desktop"}};
    for (const auto& [step, shot] : rest) {
        pressReturn(sheet);
        ASSERT_EQ(sheet.pages()->currentWidget(), sheet.page(step)) << shot;
        // The new page's heading takes the focus for screen readers.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                auto* focus = QApplication::focusWidget();
                return focus && focus->objectName() == "onboarding.heading" && sheet.page(step)->isAncestorOf(focus);
            },
            5000))
            << shot;
        shoot(sheet, shot);
    }
    EXPECT_EQ(work.defaultEncryptionModeRaw(), "pgp") << "written when leaving the protection step";
    EXPECT_NE(sheet.page(Step::connector)->findChild<QLabel*>("onboarding.unavailable"), nullptr);
    EXPECT_EQ(primary->text(), "Start Using Varek");
    EXPECT_EQ(progress(sheet), "Step 7 of 7");

    // Back and forth keeps the place.
    QTest::mouseClick(sheet.findChild<QPushButton*>("onboarding.back"), Qt::LeftButton);
    EXPECT_EQ(sheet.model().step(), Step::connector);
    EXPECT_EQ(defaults_->integer(viewmodels::OnboardingProgress::currentStepKey), 5);
    pressReturn(sheet);

    // Finishing closes the sheet over the three columns, INBOX selected.
    pressReturn(sheet);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.onboardingSheet(); }, 10000));
    EXPECT_EQ(defaults_->integer(viewmodels::OnboardingProgress::completedVersionKey), 1);
    EXPECT_FALSE(window.showsWelcome());
    EXPECT_EQ(state_.sidebarSelection(), viewmodels::SidebarSelection::mailbox(inbox.id()));
    saveShot(window, "onboarding-done.png");
}

} // namespace
