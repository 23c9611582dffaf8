#include "varek/ui/MainWindow.h"

#include "varek/foundation/Localization.h"
#include "varek/ui/AccountSetupDialog.h"
#include "varek/ui/AppErrorAlert.h"
#include "varek/ui/DatabaseErrorView.h"
#include "varek/ui/MessageListView.h"
#include "varek/ui/OnboardingSheet.h"
#include "varek/ui/SceneWindows.h"
#include "varek/ui/SidebarView.h"
#include "varek/ui/SymbolIcons.h"
#include "varek/ui/UiText.h"
#include "varek/viewmodels/MainWindowModel.h"
#include "varek/viewmodels/MessageListModel.h"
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
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QString>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

namespace varek::ui {

namespace {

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

MainWindow::~MainWindow() {
    if (deps_.state) deps_.state->setReadingShortcutGate({});
    // The list's view goes before the list model it shows, which is a
    // member and would otherwise go first.
    delete list_;
}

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
    viewmodels::MainWindowModel::Reactions reactions;
    reactions.defaults = deps_.defaults;
    reactions.isPreview = deps_.isPreview;
    reactions.mainExecutor = deps_.mainExecutor;
    reactions.openMainWindow = [this] {
        if (deps_.openWindow) deps_.openWindow(SceneWindows::main);
    };
    reactions.openCompose = deps_.openCompose;
    reactions.withdrawMessageNotifications = deps_.withdrawMessageNotifications;
    model_ = std::make_unique<viewmodels::MainWindowModel>(state, deps_.viewContext, std::move(reactions));
    onboardingSubscription_ =
        model_->showingOnboarding.subscribe([this] { showOnboarding(model_->showingOnboarding.peek()); });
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
    // Onboarding again from its first step, which leads to the account setup.
    connect(add, &QPushButton::clicked, this, [this] { model_->restartOnboarding(); });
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
    viewmodels::MessageListModel::Dependencies listDependencies;
    listDependencies.appState = &state;
    listDependencies.modelContext = deps_.viewContext;
    listDependencies.blockingExecutor = deps_.blockingExecutor;
    listDependencies.mainExecutor = deps_.mainExecutor;
    listDependencies.defaults = deps_.defaults;
    messageList_ = std::make_unique<viewmodels::MessageListModel>(std::move(listDependencies));
    messageListView_ = new MessageListView(*messageList_, state, deps_.openCompose);
    listPlaceholder_ = makePane("messageList.placeholder", {});
    listPlaceholderTitle_ = listPlaceholder_->findChild<QLabel*>();
    listPlaceholderDescription_ = plainTextLabel({});
    listPlaceholderDescription_->setForegroundRole(QPalette::PlaceholderText);
    static_cast<QVBoxLayout*>(listPlaceholder_->layout())->insertWidget(2, listPlaceholderDescription_);
    list_ = new QStackedWidget;
    list_->setObjectName("messageList");
    list_->addWidget(listPlaceholder_);
    list_->addWidget(messageListView_);
    list_->setMinimumWidth(280);
    list_->setMaximumWidth(500);
    reader_ = makePane("reader", windowText("No Message Selected"));
    readerLabel_ = reader_->findChild<QLabel*>();
    // Mail text: shown as it is, selectable, never as markup.
    readerLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    state.setReadingShortcutGate([this] { return acceptsReadingShortcuts(); });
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
    connect(sidebar_.get(), &viewmodels::SidebarModel::accountSetupRequested, this, [this] { requestAccountSetup(); });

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
            [this] { model_->handleSidebarSelectionChange(); });
    connect(&state, &viewmodels::AppState::selectedMailboxChanged, this, [this] { model_->handleMailboxChange(); });
    for (auto signal :
         {&viewmodels::AppState::sidebarSelectionChanged, &viewmodels::AppState::showUnifiedInboxChanged,
          &viewmodels::AppState::selectedMailboxChanged, &viewmodels::AppState::selectedSmartFolderChanged})
        connect(&state, signal, this, &MainWindow::refreshListColumn);
    for (auto signal : {&viewmodels::AppState::sidebarSelectionChanged, &viewmodels::AppState::selectedMessageChanged,
                        &viewmodels::AppState::accountAvailabilityChanged})
        connect(&state, signal, this, &MainWindow::refreshDetailColumn);
    connect(&state, &viewmodels::AppState::mailCommandRequestChanged, this,
            [this] { model_->handleMailCommandRequest(); });
    connect(&state, &viewmodels::AppState::searchTextChanged, this, [this] {
        const auto text = QString::fromStdString(deps_.state->searchText());
        if (search_->text() != text) search_->setText(text);
    });
    connect(&state, &viewmodels::AppState::requestedFocusChanged, this, [this] {
        if (const auto area = deps_.state->requestedFocus()) {
            moveFocusTo(*area);
            deps_.state->setRequestedFocus(std::nullopt);
        }
    });
    connect(&state, &viewmodels::AppState::mailRuntimeChanged, this, [this] {
        model_->observeRuntime();
        if (appeared_) model_->installMainWindowOpener();
    });
    model_->observeRuntime();
    new AppErrorAlert(state, this);

    if (deps_.storeChanges)
        deps_.storeChanges->listen([this](const std::set<std::string>& entities) { storeChanged(entities); });
    model_->reloadAccounts();
    sidebar_->setAccounts(model_->accounts());
    sidebar_->appear();
    stack_->setCurrentIndex(model_->showsWelcome() ? 0 : 1);
    counter_->refresh();
    refreshSearch();
    refreshListColumn();
    refreshDetailColumn();
}

void MainWindow::refreshListColumn() {
    if (!model_) return;
    auto& state = *deps_.state;
    // The first rule that holds decides; the lists other than a mailbox's
    // show a placeholder with their name for now.
    QString title;
    QString description;
    std::optional<model::Mailbox> mailbox;
    if (state.sidebarSelection() && state.sidebarSelection()->kind == viewmodels::SidebarSelection::Kind::outbox) {
        title = windowText("Outbox");
    } else if (state.showUnifiedInbox()) {
        title = windowText("Unified Inbox");
    } else if (const auto folder = state.selectedSmartFolder()) {
        title = QString::fromStdString(folder->name());
    } else if ((mailbox = state.selectedMailbox())) {
    } else {
        title = QString::fromStdString(viewmodels::MessageListModel::noMailboxTitle());
        description = QString::fromStdString(viewmodels::MessageListModel::noMailboxDescription());
    }
    if (!mailbox) {
        messageList_->setMailbox(std::nullopt);
        listPlaceholderTitle_->setText(title);
        listPlaceholderDescription_->setText(description);
        listPlaceholderDescription_->setVisible(!description.isEmpty());
        list_->setCurrentWidget(listPlaceholder_);
        showingMailboxList_ = false;
        return;
    }
    if (!showingMailboxList_) {
        messageList_->setFilter(viewmodels::MessageFilter::all);
        messageList_->setSortNewestFirst(true);
    }
    showingMailboxList_ = true;
    messageList_->setMailbox(mailbox);
    list_->setCurrentWidget(messageListView_);
}

void MainWindow::refreshDetailColumn() {
    if (!model_) return;
    auto& state = *deps_.state;
    QString text;
    const bool outbox =
        state.sidebarSelection() && state.sidebarSelection()->kind == viewmodels::SidebarSelection::Kind::outbox;
    if (outbox) {
        // The outbox has no reader of its own yet.
    } else if (const auto message = state.selectedMessage()) {
        text = QString::fromStdString(message->subject());
    } else if (!model_->showsWelcome()) {
        text = windowText("No Message Selected");
    }
    readerLabel_->setText(text);
    readerLabel_->setForegroundRole(state.selectedMessage() && !outbox ? QPalette::Text : QPalette::PlaceholderText);
}

QString MainWindow::listPlaceholderText() const {
    return list_ && list_->currentWidget() == listPlaceholder_ ? listPlaceholderTitle_->text() : QString();
}

QString MainWindow::readerText() const { return readerLabel_ ? readerLabel_->text() : QString(); }

bool MainWindow::acceptsReadingShortcuts() const {
    if (QApplication::activeWindow() != this) return false;
    const auto* focus = QApplication::focusWidget();
    return !qobject_cast<const QLineEdit*>(focus) && !qobject_cast<const QTextEdit*>(focus) &&
           !qobject_cast<const QPlainTextEdit*>(focus);
}

OnboardingSheet* MainWindow::onboardingSheet() const { return onboarding_.data(); }

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (appeared_ || !model_) return;
    appeared_ = true;
    model_->appear();
}

void MainWindow::showOnboarding(bool shown) {
    if (!shown) {
        if (onboarding_) {
            onboarding_->hide();
            onboarding_->deleteLater();
        }
        return;
    }
    if (onboarding_ || !deps_.defaults) return;
    auto actions = deps_.onboardingActions;
    if (!actions.openAccountSetup) {
        actions.openAccountSetup = [this](std::function<void(QUuid)> then) { requestAccountSetup(std::move(then)); };
    }
    if (!actions.openWindow) actions.openWindow = deps_.openWindow;
    auto model = std::make_unique<viewmodels::OnboardingModel>(
        viewmodels::OnboardingModel::Dependencies{deps_.state, deps_.viewContext, deps_.defaults, deps_.mainExecutor,
                                                  !deps_.isPreview, std::move(actions)},
        [this] { model_->onboardingCompleted(); });
    onboarding_ = new OnboardingSheet(std::move(model), this);
    onboarding_->open();
}

void MainWindow::moveFocusTo(viewmodels::AppFocusArea area) {
    QWidget* target = nullptr;
    switch (area) {
    case viewmodels::AppFocusArea::sidebar: target = sidebarView_; break;
    case viewmodels::AppFocusArea::list: target = list_ ? list_->currentWidget() : nullptr; break;
    case viewmodels::AppFocusArea::detail: target = reader_; break;
    }
    if (!target) return;
    if (target->focusPolicy() == Qt::NoFocus) target->setFocusPolicy(Qt::StrongFocus);
    target->setFocus(Qt::OtherFocusReason);
}

bool MainWindow::showsWelcome() const { return stack_ && stack_->currentIndex() == 0; }

void MainWindow::storeChanged(const std::set<std::string>& entities) {
    if (!model_) return;
    const bool accounts = entities.contains("EmailAccount");
    const bool mailboxes = entities.contains("Mailbox");
    if (accounts) {
        model_->reloadAccounts();
        if (onboarding_) onboarding_->model().reloadAccounts();
    }
    if (accounts || mailboxes || entities.contains("SmartFolder") || entities.contains("OutboxItem")) {
        sidebar_->reloadWith(model_->accounts());
    }
    if (accounts || mailboxes) counter_->refresh();
    stack_->setCurrentIndex(model_->showsWelcome() ? 0 : 1);
    refreshSearch();
    if (accounts || mailboxes || entities.contains("SmartFolder")) refreshListColumn();
    refreshDetailColumn();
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

void MainWindow::requestAccountSetup(std::function<void(QUuid)> then) {
    accountSetupRequested_ = true;
    emit accountSetupRequestedChanged();
    if (!deps_.makeAccountSetupModel || findChild<AccountSetupDialog*>()) return;
    std::function<void(const store::Uuid&)> onAccountSaved;
    if (then) {
        onAccountSaved = [then = std::move(then)](const store::Uuid& id) {
            then(QUuid::fromString(QString::fromStdString(id.toString())));
        };
    }
    // Over the onboarding sheet when it asked: a dialog beside it would sit
    // behind the sheet that holds the window.
    QWidget* parent = onboarding_ ? static_cast<QWidget*>(onboarding_.data()) : this;
    auto* dialog = new AccountSetupDialog(deps_.makeAccountSetupModel(std::move(onAccountSaved)), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    applyColourScheme(*dialog, deps_.colourScheme);
    dialog->open();
}

} // namespace varek::ui

// Compiled here, after the task headers, rather than beside Qt-only files.
#include "moc_MainWindow.cpp"
