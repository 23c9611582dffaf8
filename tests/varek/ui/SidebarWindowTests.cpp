// The main window over an in-memory store: welcome, three columns with the
// sidebar, folding, the sheets and the database error view, each kept as a
// screenshot in the build folder.
#include "varek/foundation/BlockingPool.h"
#include "varek/ui/AccountSetupDialog.h"
#include "varek/ui/OnboardingSheet.h"
#include "varek/viewmodels/AccountSetupModel.h"

#include "MainWindowFixture.h"
#include "support/OfflineDiscovery.h"

namespace fs = std::filesystem;
using namespace varek;
using ui::testing::MainWindowFixture;
using ui::testing::saveShot;

namespace {

// Whether most of the widget's picture is dark: what was painted, not only
// what the palette says.
bool paintedDark(QWidget& widget) {
    const auto picture = widget.grab().toImage();
    int dark = 0;
    int all = 0;
    for (int y = 0; y < picture.height(); y += 5) {
        for (int x = 0; x < picture.width(); x += 5, ++all)
            dark += QColor(picture.pixel(x, y)).lightness() < 128 ? 1 : 0;
    }
    return dark * 2 > all;
}

TEST_F(MainWindowFixture, WelcomeUntilAnAccountArrivesThenThreeColumnsWithTheInboxSelected) {
    auto& window = open();
    EXPECT_TRUE(window.showsWelcome());
    EXPECT_GE(window.minimumWidth(), 860);
    EXPECT_GE(window.minimumHeight(), 560);
    saveShot(window, "welcome.png");
    // "Add Account" starts the onboarding over; skipping it comes back here.
    auto* add = window.findChild<QPushButton*>("welcome.addAccount");
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_TRUE(window.onboardingSheet());
    QTest::mouseClick(window.onboardingSheet()->findChild<QPushButton*>("onboarding.skip"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.onboardingSheet(); }, 10000));

    // Two accounts arrive through a save: the columns replace the welcome.
    auto work = account("<b>Work</b>", "me@work.example");
    auto inbox = mailbox(work, "INBOX", "inbox", 3);
    mailbox(work, "Sent", "sent", 0);
    mailbox(work, "Projects/2024/Q1/Reports", "", 2);
    mailbox(work, "Projects/2024/Q2", "", 0);
    auto home = account("Home", "me@home.example");
    mailbox(home, "INBOX", "inbox", 4);
    mailbox(home, "Trash", "trash", 0);
    auto* sidebar = window.sidebar();
    // The count comes from a query after the change: its own signal wakes the wait.
    QObject::connect(sidebar, &viewmodels::SidebarModel::unifiedInboxUnreadCountChanged, sidebar,
                     [this] { changes_.notify(); });
    context_->save();
    ASSERT_TRUE(waitForChange([&] { return !window.showsWelcome(); }));
    ASSERT_TRUE(waitForChange([&] { return sidebar->unifiedInboxUnreadCount() == 7; }));
    // The first account in name order is "<b>Work</b>": "<" sorts before "H".
    EXPECT_EQ(sidebar->selection(), viewmodels::SidebarSelection::mailbox(inbox.id()));
    EXPECT_EQ(window.searchField()->placeholderText(), "Search INBOX");

    auto& items = *window.sidebarView()->itemModel();
    const auto workRow = rowTitled(items, "<b>Work</b>");
    ASSERT_TRUE(workRow.isValid()) << "names are shown as the plain text they are";
    EXPECT_EQ(items.data(rowTitled(items, "Unified Inbox"), ui::SidebarItemModel::BadgeRole).toLongLong(), 7);
    auto* tree = window.sidebarView()->tree();
    EXPECT_TRUE(tree->selectionModel()->isSelected(rowTitled(items, "INBOX", workRow)));
    tree->expandAll();
    saveShot(window, "three-columns.png");

    // Reading shortcuts stand down while the search field has the focus.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    tree->setFocus();
    EXPECT_TRUE(window.acceptsReadingShortcuts());
    window.searchField()->setFocus();
    EXPECT_FALSE(window.acceptsReadingShortcuts());

    // Folding a deep group is kept in the defaults; unfolding forgets it.
    const auto year = rowTitled(items, "2024");
    ASSERT_TRUE(year.isValid());
    tree->collapse(year);
    const auto key = work.id().toUpperString() + ":/:Projects/2024";
    EXPECT_TRUE(sidebar->collapsedContainerKeys().contains(key));
    EXPECT_EQ(defaults_->object(viewmodels::SidebarModel::collapsedContainersKey), nlohmann::json::array({key}));
    EXPECT_FALSE(tree->isExpanded(rowTitled(items, "2024"))) << "still folded after the rows were rebuilt";
    saveShot(*window.sidebarView(), "tree-folded.png");
    tree->expand(rowTitled(items, "2024"));
    EXPECT_TRUE(sidebar->collapsedContainerKeys().empty());
    saveShot(*window.sidebarView(), "tree-unfolded.png");

    // Clicking the other inbox selects it in the shared state.
    const auto homeInbox = rowTitled(items, "INBOX", rowTitled(items, "Home"));
    tree->setCurrentIndex(homeInbox);
    ASSERT_TRUE(state_.selectedAccount());
    EXPECT_EQ(state_.selectedAccount()->displayName(), "Home");

    // The last account goes: the welcome comes back.
    context_->deleteObject(work.object());
    context_->deleteObject(home.object());
    context_->save();
    ASSERT_TRUE(waitForChange([&] { return window.showsWelcome(); }));
}

TEST_F(MainWindowFixture, AddAccountOpensTheAccountSheetOnceFromTheSidebarAndFromTheOnboarding) {
    foundation::BlockingPool blocking(1);
    // Nothing here presses "Discover Settings": a service that finds nothing.
    auto discovery = testkit::offlineDiscoveryService(foundation::MainExecutor::get());
    makeAccountSetupModel_ = [&](std::function<void(const store::Uuid&)> onAccountSaved) {
        viewmodels::AccountSetupModel::Dependencies dependencies;
        dependencies.mainExecutor = foundation::MainExecutor::get();
        dependencies.networkExecutor = foundation::MainExecutor::get();
        dependencies.blockingPool = &blocking;
        dependencies.discoveryService = &discovery;
        dependencies.context = context_;
        return std::make_unique<viewmodels::AccountSetupModel>(std::move(dependencies), std::move(onAccountSaved));
    };
    const auto sheetOpensOnce = [&](const std::function<void()>& press, Qt::WindowModality modality) {
        press();
        press();
        const auto sheets = window_->findChildren<ui::AccountSetupDialog*>();
        ASSERT_EQ(sheets.size(), 1) << "a second press opens no second sheet";
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheets.front()));
        EXPECT_EQ(sheets.front()->windowModality(), modality);
        QTest::keyClick(sheets.front(), Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window_->findChildren<ui::AccountSetupDialog*>().isEmpty(); }, 5000))
            << "a closed sheet goes";
    };
    auto& window = open();
    // The welcome screen's button goes through the onboarding, whose first
    // page opens the sheet over itself.
    QTest::mouseClick(window.findChild<QPushButton*>("welcome.addAccount"), Qt::LeftButton);
    ASSERT_TRUE(window.onboardingSheet());
    auto* onboardingAdd = window.onboardingSheet()->findChild<QPushButton*>("onboarding.addAccount");
    ASSERT_NE(onboardingAdd, nullptr);
    sheetOpensOnce([&] { QTest::mouseClick(onboardingAdd, Qt::LeftButton); }, Qt::WindowModal);
    // The sidebar's request opens it over the window.
    QTest::mouseClick(window.onboardingSheet()->findChild<QPushButton*>("onboarding.skip"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.onboardingSheet(); }, 10000));
    sheetOpensOnce([&] { window.requestAccountSetup(); }, Qt::WindowModal);
}

TEST_F(MainWindowFixture, NameSheetShowsARefusedNameAndSmartEditorOpens) {
    auto work = account("Work", "me@work.example");
    mailbox(work, "INBOX", "inbox", 0);
    auto projects = mailbox(work, "Projects", "", 0);
    mailbox(work, "R&D <i>x", "", 0);
    context_->save();
    auto& window = open();
    ASSERT_FALSE(window.showsWelcome());

    auto& items = *window.sidebarView()->itemModel();
    const auto* row = items.row(rowTitled(items, "Projects"));
    ASSERT_NE(row, nullptr);
    window.sidebar()->perform(viewmodels::SidebarAction::rename, *row);
    QDialog* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = window.findChild<QDialog*>("mailboxNameEditor")); }, 5000));
    auto* field = sheet->findChild<QLineEdit*>("mailboxName");
    EXPECT_EQ(field->text(), "Projects");
    field->clear();
    QTest::keyClicks(field, "Old/New");
    QTest::mouseClick(sheet->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
    auto* error = sheet->findChild<QLabel*>("mailboxNameError");
    ASSERT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "Enter a mailbox name without hierarchy separators or control characters.");
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_EQ(projects.name(), "Projects") << "nothing was sent or changed";
    saveShot(*sheet, "name-sheet-error.png");
    sheet->reject();

    // A server's name is shown as written: as a tooltip, and as the title of
    // the button that deletes it ("&" marks no shortcut key).
    const auto odd = rowTitled(items, "R&D <i>x");
    ASSERT_TRUE(odd.isValid());
    QTextDocument tip;
    tip.setHtml(odd.data(Qt::ToolTipRole).toString());
    EXPECT_EQ(tip.toPlainText(), "R&D <i>x");
    window.sidebar()->perform(viewmodels::SidebarAction::deleteMailbox, *items.row(odd));
    QMessageBox* confirmation = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (confirmation = window.findChild<QMessageBox*>("mailboxDeletion")); }, 5000));
    const auto buttons = confirmation->buttons();
    const auto remove = std::find_if(buttons.begin(), buttons.end(), [&](QAbstractButton* button) {
        return confirmation->buttonRole(button) == QMessageBox::DestructiveRole;
    });
    ASSERT_NE(remove, buttons.end());
    EXPECT_EQ((*remove)->text(), QString::fromUtf8("Delete \u201cR&&D <i>x\u201d"));
    EXPECT_TRUE(QKeySequence::mnemonic((*remove)->text()).isEmpty());
    confirmation->reject();

    // An error shows in every window that applies the alert; a newer one
    // replaces it, and closing clears it.
    // The main window is in the same registry, by its identifier, but is
    // not the registry's to end.
    scenes_.registerMainWindow(&window);
    EXPECT_EQ(scenes_.open(ui::SceneWindows::main), &window);
    auto* keys = scenes_.open(ui::SceneWindows::keyManager);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->windowTitle(), "Key Manager");
    state_.presentError("First", "one");
    state_.presentError("Mailbox Not Deleted", "<b>refused</b>");
    const auto shown = [](QWidget* owner) {
        QList<QMessageBox*> visible;
        for (auto* box : owner->findChildren<QMessageBox*>("appErrorAlert"))
            if (box->isVisible()) visible.push_back(box);
        return visible;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(keys).size() == 1; }, 5000));
    auto* alert = shown(keys).front();
    EXPECT_EQ(alert->text(), "<b>refused</b>");
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    EXPECT_EQ(shown(&window).size(), 1) << "the first one was replaced";
    saveShot(*alert, "error-alert.png");
    alert->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(state_.presentedError());
    keys->close();

    // The Smart Mailboxes header's button opens an empty editor.
    auto* tree = window.sidebarView()->tree();
    const auto header = rowTitled(items, "Smart Mailboxes");
    ASSERT_TRUE(header.isValid());
    EXPECT_EQ(header.data(Qt::ToolTipRole).toString(), "New Smart Mailbox");
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      ui::SidebarView::accessoryRect(tree->visualRect(header)).center());
    QDialog* editor = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (editor = window.findChild<QDialog*>("smartMailboxEditor")); }, 5000));
    EXPECT_EQ(editor->findChild<QLabel*>("smartMailboxValidation")->text(), "Enter a smart mailbox name.");
    saveShot(*editor, "smart-editor.png");
    editor->reject();
}

TEST_F(MainWindowFixture, DatabaseErrorInTheMainAndSettingsWindowsCopiesTheDescription) {
    ui::SceneWindows scenes("file is not a database");
    auto& window = open("file is not a database");
    auto* view = window.findChild<ui::DatabaseErrorView*>("databaseError");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->findChild<QLabel*>("technicalDetails")->text(), "file is not a database");
    saveShot(window, "database-error-main.png");

    auto* settings = scenes.open(ui::SceneWindows::settings);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->size(), QSize(1100, 700));
    auto* settingsView = settings->findChild<ui::DatabaseErrorView*>("databaseError");
    ASSERT_NE(settingsView, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    saveShot(*settings, "database-error-settings.png");
    EXPECT_EQ(scenes.open(ui::SceneWindows::settings), settings) << "one window per identifier";

    QApplication::clipboard()->setText("earlier");
    QTest::mouseClick(settingsView->findChild<QPushButton*>("copyDetails"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "file is not a database");
}

TEST_F(MainWindowFixture, DarkSchemeColoursEveryContentButTheDatabaseErrorView) {
    auto work = account("Work", "me@work.example");
    mailbox(work, "INBOX", "inbox", 2);
    context_->save();
    scheme_ = ui::ColourScheme::dark;
    auto& window = open();
    ASSERT_FALSE(window.showsWelcome());
    EXPECT_TRUE(ui::isDark(window.palette()));
    EXPECT_TRUE(paintedDark(*window.readerPane()));
    EXPECT_LT(window.sidebarView()->tree()->palette().color(QPalette::Base).lightness(), 128);
    saveShot(window, "dark-three-columns.png");

    // An alert is a window of its own, and dark too.
    state_.presentError("Mailbox Not Deleted", "refused");
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (alert = window.findChild<QMessageBox*>("appErrorAlert")); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return alert->isVisible(); }, 5000));
    EXPECT_TRUE(ui::isDark(alert->palette()));
    saveShot(*alert, "dark-error-alert.png");
    alert->button(QMessageBox::Ok)->click();

    ui::SceneWindows scenes(std::nullopt, &state_, ui::ColourScheme::dark);
    auto* settings = scenes.open(ui::SceneWindows::settings);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    EXPECT_TRUE(paintedDark(*settings));

    // The database error view keeps the desktop's palette, in every window.
    const auto desktop = QApplication::palette().color(QPalette::Window);
    ASSERT_FALSE(ui::isDark(QApplication::palette())) << "the test needs a light desktop palette";
    ui::SceneWindows failed("file is not a database", nullptr, ui::ColourScheme::dark);
    auto* keys = failed.open(ui::SceneWindows::keyManager);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(keys));
    EXPECT_EQ(keys->findChild<ui::DatabaseErrorView*>("databaseError")->palette().color(QPalette::Window), desktop);
    EXPECT_FALSE(paintedDark(*keys));
    window_.reset();
    auto& failedMain = open("file is not a database");
    EXPECT_EQ(failedMain.findChild<ui::DatabaseErrorView*>("databaseError")->palette().color(QPalette::Window),
              desktop);
    saveShot(failedMain, "dark-run-database-error.png");
}

} // namespace
