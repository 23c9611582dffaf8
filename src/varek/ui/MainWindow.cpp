#include "varek/ui/MainWindow.h"

#include "varek/foundation/Localization.h"
#include "varek/ui/AppErrorAlert.h"
#include "varek/ui/DatabaseErrorView.h"
#include "varek/ui/SceneWindows.h"
#include "varek/ui/SidebarView.h"
#include "varek/ui/SymbolIcons.h"
#include "varek/viewmodels/MainWindowModel.h"
#include "varek/viewmodels/SidebarModel.h"
#include "varek/viewmodels/StoreChangeFeed.h"
#include "varek/viewmodels/UnifiedInboxCounter.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QString>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

namespace varek::ui {

namespace {

QString uiText(const char* key, const char* englishDefault) {
    return QString::fromStdString(foundation::Localization::text(key, englishDefault));
}
QString windowText(const char* english) { return uiText(english, english); }

QLabel* plainTextLabel(const QString& content) {
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

QWidget* makePane(const char* objectName, const QString& placeholder) {
    auto* pane = new QWidget;
    pane->setObjectName(objectName);
    pane->setBackgroundRole(QPalette::Base);
    pane->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(pane);
    auto* label = plainTextLabel(placeholder);
    label->setForegroundRole(QPalette::PlaceholderText);
    layout->addStretch();
    layout->addWidget(label);
    layout->addStretch();
    return pane;
}

} // namespace

MainWindow::MainWindow(Dependencies dependencies, QWidget* parent)
    : QMainWindow(parent), deps_(std::move(dependencies)) {
    setObjectName("mainWindow");
    setWindowTitle(uiText("app.name", "Varek"));
    setMinimumSize(860, 560);
    buildMenus();
    if (deps_.storeError || !deps_.viewContext) {
        setCentralWidget(new DatabaseErrorView(viewmodels::DatabaseErrorModel{deps_.storeError}));
    } else {
        applyColourScheme(*this, deps_.colourScheme);
        buildContent();
    }
    resize(1180, 760);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildMenus() {
    auto* fileMenu = menuBar()->addMenu(uiText("menu.file", "File"));
    auto* quit = fileMenu->addAction(uiText("menu.file.quit", "Quit"));
    quit->setObjectName("quitAction");
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);
    auto* find = new QAction(this);
    find->setShortcut(QKeySequence::Find);
    connect(find, &QAction::triggered, this, [this] {
        if (search_) search_->setFocus(Qt::ShortcutFocusReason);
    });
    addAction(find);
}

void MainWindow::buildContent() {
    auto& state = *deps_.state;
    model_ = std::make_unique<viewmodels::MainWindowModel>(state, deps_.viewContext);
    sidebar_ = std::make_unique<viewmodels::SidebarModel>(viewmodels::SidebarModel::Dependencies{
        &state, deps_.viewContext, deps_.defaults, deps_.mainExecutor, deps_.disconnectAccount});
    counter_ = std::make_unique<viewmodels::UnifiedInboxCounter>(
        deps_.viewContext->store().shared_from_this(), deps_.blockingExecutor, deps_.mainExecutor,
        [sidebar = sidebar_.get()](std::int64_t count) { sidebar->setUnifiedInboxUnreadCount(count); });

    // Welcome while there is no account.
    auto* welcome = new QWidget;
    welcome->setObjectName("welcome");
    welcome->setBackgroundRole(QPalette::Base);
    welcome->setAutoFillBackground(true);
    auto* welcomeLayout = new QVBoxLayout(welcome);
    auto* symbol = new QLabel;
    symbol->setAlignment(Qt::AlignHCenter);
    symbol->setPixmap(
        symbolIcon("envelope.badge.shield.half.filled", palette().color(QPalette::PlaceholderText)).pixmap(64, 64));
    auto* title = plainTextLabel(windowText("Welcome to Varek"));
    auto titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    auto* description =
        plainTextLabel(windowText("Add a mail account to start reading and sending private, standards-based email."));
    description->setForegroundRole(QPalette::PlaceholderText);
    auto* add = new QPushButton(windowText("Add Account"));
    add->setObjectName("welcome.addAccount");
    add->setDefault(true);
    connect(add, &QPushButton::clicked, this, &MainWindow::requestAccountSetup);
    welcomeLayout->addStretch();
    welcomeLayout->addWidget(symbol);
    welcomeLayout->addWidget(title);
    welcomeLayout->addWidget(description);
    welcomeLayout->addWidget(add, 0, Qt::AlignHCenter);
    welcomeLayout->addStretch();

    // Three columns.
    sidebarView_ = new SidebarView(*sidebar_, deps_.viewContext, deps_.mainExecutor);
    sidebarView_->setMinimumWidth(200);
    sidebarView_->setMaximumWidth(320);
    list_ = makePane("messageList", windowText("Select a Mailbox"));
    list_->setMinimumWidth(280);
    list_->setMaximumWidth(500);
    reader_ = makePane("reader", windowText("No Message Selected"));
    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setObjectName("paneSplitter");
    splitter->addWidget(sidebarView_);
    splitter->addWidget(list_);
    splitter->addWidget(reader_);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 0);
    splitter->setStretchFactor(2, 1);
    splitter->setChildrenCollapsible(false);
    splitter->setSizes({240, 360, 580});
    connect(sidebarView_, &SidebarView::keyManagerRequested, this, [this] {
        if (deps_.openWindow) deps_.openWindow(SceneWindows::keyManager);
    });
    connect(sidebarView_, &SidebarView::contactsRequested, this, [this] {
        if (deps_.openWindow) deps_.openWindow(SceneWindows::contacts);
    });
    connect(sidebarView_, &SidebarView::settingsRequested, this, [this] {
        if (deps_.openWindow) deps_.openWindow(SceneWindows::settings);
    });
    connect(sidebar_.get(), &viewmodels::SidebarModel::accountSettingsRequested, this, [this] {
        if (deps_.openWindow) deps_.openWindow(SceneWindows::settings);
    });
    connect(sidebar_.get(), &viewmodels::SidebarModel::accountSetupRequested, this, &MainWindow::requestAccountSetup);

    stack_ = new QStackedWidget;
    stack_->addWidget(welcome);
    stack_->addWidget(splitter);
    setCentralWidget(stack_);

    // The search field in the toolbar.
    auto* toolbar = addToolBar(windowText("Toolbar"));
    toolbar->setObjectName("mainToolbar");
    toolbar->setMovable(false);
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    search_ = new QLineEdit;
    search_->setObjectName("searchField");
    search_->setClearButtonEnabled(true);
    search_->setMaximumWidth(320);
    search_->setAccessibleName(windowText("Search"));
    scope_ = new QComboBox;
    scope_->setObjectName("searchScope");
    scope_->setAccessibleName(windowText("Search Scope"));
    toolbar->addWidget(search_);
    toolbar->addWidget(scope_);
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& value) { deps_.state->setSearchText(value.toStdString()); });
    connect(scope_, &QComboBox::activated, this, [this](int index) {
        deps_.state->setSearchScope(static_cast<model::SearchScope>(scope_->itemData(index).toInt()));
    });
    for (auto signal : {&viewmodels::AppState::sidebarSelectionChanged, &viewmodels::AppState::showUnifiedInboxChanged,
                        &viewmodels::AppState::selectedMailboxChanged,
                        &viewmodels::AppState::selectedSmartFolderChanged, &viewmodels::AppState::searchScopeChanged})
        connect(&state, signal, this, &MainWindow::refreshSearch);
    connect(&state, &viewmodels::AppState::sidebarSelectionChanged, this,
            [this] { deps_.state->setSearchScope(model::SearchScope::all); });
    new AppErrorAlert(state, this);

    if (deps_.storeChanges)
        deps_.storeChanges->listen([this](const std::set<std::string>& entities) { storeChanged(entities); });
    model_->reloadAccounts();
    sidebar_->setAccounts(model_->accounts());
    sidebar_->appear();
    stack_->setCurrentIndex(model_->showsWelcome() ? 0 : 1);
    counter_->refresh();
    refreshSearch();
}

bool MainWindow::acceptsReadingShortcuts() const {
    if (QApplication::activeWindow() != this) return false;
    const auto* focus = QApplication::focusWidget();
    return !qobject_cast<const QLineEdit*>(focus) && !qobject_cast<const QTextEdit*>(focus) &&
           !qobject_cast<const QPlainTextEdit*>(focus);
}

bool MainWindow::showsWelcome() const { return stack_ && stack_->currentIndex() == 0; }

void MainWindow::storeChanged(const std::set<std::string>& entities) {
    if (!model_) return;
    const bool accounts = entities.contains("EmailAccount");
    const bool mailboxes = entities.contains("Mailbox");
    if (accounts) model_->reloadAccounts();
    if (accounts || mailboxes || entities.contains("SmartFolder") || entities.contains("OutboxItem")) {
        sidebar_->reloadWith(model_->accounts());
    }
    if (accounts || mailboxes) counter_->refresh();
    stack_->setCurrentIndex(model_->showsWelcome() ? 0 : 1);
    refreshSearch();
}

void MainWindow::refreshSearch() {
    if (!model_) return;
    search_->setPlaceholderText(QString::fromStdString(model_->searchPrompt()));
    const auto options = model_->searchScopeOptions();
    scope_->clear();
    for (const auto option : options)
        scope_->addItem(QString::fromStdString(model::displayName(option)), static_cast<int>(option));
    scope_->setCurrentIndex(std::max(0, scope_->findData(static_cast<int>(deps_.state->searchScope()))));
}

void MainWindow::requestAccountSetup() {
    accountSetupRequested_ = true;
    emit accountSetupRequestedChanged();
}

} // namespace varek::ui

// Compiled here, after the task headers, rather than beside Qt-only files.
#include "moc_MainWindow.cpp"
