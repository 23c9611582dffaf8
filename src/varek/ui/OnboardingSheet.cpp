#include "varek/ui/OnboardingSheet.h"

#include "varek/foundation/Localization.h"
#include "varek/ui/AccessibilityStatusAnnouncer.h"
#include "varek/ui/SymbolIcons.h"
#include "varek/ui/UiText.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace varek::ui {

namespace {

using foundation::Localization;
using viewmodels::OnboardingEncryptionChoice;
using viewmodels::OnboardingStep;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The nearest bundled drawing for each page's symbol.
std::string_view bundledSymbol(std::string_view name) {
    if (hasSymbol(name)) return name;
    static const std::map<std::string_view, std::string_view> nearest{
        {"at", "envelope"},
        {"hand.raised.fill", "checkmark.circle"},
        {"lock.shield", "envelope.badge.shield.half.filled"},
        {"key.viewfinder", "key"},
        {"icloud.and.arrow.up", "tray.and.arrow.up"},
        {"externaldrive.connected.to.line.below", "gearshape"},
        {"bell.badge", "checkmark.circle"},
        {"checkmark.circle.fill", "checkmark.circle"},
        {"plus", "plus.circle"},
    };
    // No drawing rather than a misleading one.
    const auto found = nearest.find(name);
    return found == nearest.end() ? std::string_view() : found->second;
}

QLabel* textLabel(const QString& text, bool secondary = true, qreal scale = 1.0) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
    if (scale != 1.0) {
        auto font = label->font();
        font.setPointSizeF(font.pointSizeF() * scale);
        label->setFont(font);
    }
    return label;
}

QLabel* symbolLabel(std::string_view symbol, const QColor& colour, int size) {
    auto* label = new QLabel;
    if (const auto drawn = bundledSymbol(symbol); !drawn.empty())
        label->setPixmap(symbolIcon(drawn, colour).pixmap(size, size));
    label->setFixedSize(size, size);
    // Decoration only: assistive technologies skip it.
    label->setAccessibleName(QString());
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

QPushButton* actionButton(const QString& title, std::string_view symbol, const char* objectName, QWidget* owner) {
    auto* button = new QPushButton(title);
    if (const auto drawn = bundledSymbol(symbol); !drawn.empty())
        button->setIcon(symbolIcon(drawn, owner->palette().color(QPalette::ButtonText)));
    button->setObjectName(objectName);
    button->setAccessibleName(title);
    button->setAutoDefault(false);
    return button;
}

// A label with its symbol that reads as one element.
std::pair<QWidget*, QLabel*> messageRow(std::string_view symbol, const QColor& colour, const char* objectName) {
    auto* row = new QWidget;
    row->setObjectName(objectName);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(symbolLabel(symbol, colour, 18), 0, Qt::AlignTop);
    auto* text = textLabel({}, false);
    text->setObjectName(QString(objectName) + ".text");
    layout->addWidget(text, 1);
    row->hide();
    return {row, text};
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

OnboardingSheet::OnboardingSheet(std::unique_ptr<viewmodels::OnboardingModel> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
    setObjectName("onboardingSheet");
    setWindowModality(Qt::WindowModal);
    setWindowTitle(uiText("onboarding.title", "Set Up Varek"));
    setMinimumSize(720, 560);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header: title and progress.
    auto* header = new QWidget;
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(28, 16, 28, 16);
    auto* title = textLabel(uiText("onboarding.title", "Set Up Varek"), false, 1.6);
    auto titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setWordWrap(false);
    progress_ = textLabel({}, true, 0.95);
    progress_->setObjectName("onboarding.progress");
    progress_->setWordWrap(false);
    headerLayout->addWidget(title);
    headerLayout->addStretch();
    headerLayout->addWidget(progress_);
    root->addWidget(header);
    root->addWidget(divider());

    // The pages, one per step, in a scrolling column.
    auto* column = new QWidget;
    column->setMaximumWidth(660 + 2 * 44);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(44, 28, 44, 28);
    columnLayout->setSpacing(18);
    pages_ = new QStackedWidget;
    pages_->setObjectName("onboarding.pages");
    for (int raw = 0; raw <= static_cast<int>(OnboardingStep::notificationsAndDefaults); ++raw) {
        const auto step = static_cast<OnboardingStep>(raw);
        auto* page = buildPage(step);
        pageWidgets_[step] = page;
        pages_->addWidget(page);
    }
    columnLayout->addWidget(pages_);
    const auto ok = QColor::fromHsl(130, 150, palette().color(QPalette::Window).lightness() < 128 ? 150 : 90);
    const auto bad = QColor::fromHsl(0, 170, palette().color(QPalette::Window).lightness() < 128 ? 165 : 105);
    QWidget* statusRow = nullptr;
    QWidget* errorRow = nullptr;
    std::tie(statusRow, status_) = messageRow("checkmark.circle.fill", ok, "onboarding.status");
    std::tie(errorRow, error_) = messageRow("exclamationmark.triangle.fill", bad, "onboarding.error");
    auto errorPalette = error_->palette();
    errorPalette.setColor(QPalette::WindowText, bad);
    error_->setPalette(errorPalette);
    columnLayout->addWidget(statusRow);
    columnLayout->addWidget(errorRow);
    columnLayout->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setObjectName("onboarding.scroll");
    scroll->setWidget(column);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    root->addWidget(scroll, 1);
    root->addWidget(divider());

    // Footer.
    footer_ = new QWidget;
    auto* footerLayout = new QHBoxLayout(footer_);
    footerLayout->setContentsMargins(28, 16, 28, 16);
    footerLayout->setSpacing(12);
    auto* skip = new QPushButton(uiText("onboarding.skip", "Skip for Now"));
    skip->setObjectName("onboarding.skip");
    skip->setFlat(true);
    skip->setAutoDefault(false);
    skip->setForegroundRole(QPalette::PlaceholderText);
    back_ = new QPushButton(uiText("common.back", "Back"));
    back_->setObjectName("onboarding.back");
    back_->setAutoDefault(false);
    primary_ = new QPushButton;
    primary_->setObjectName("onboarding.primary");
    primary_->setDefault(true);
    footerLayout->addWidget(skip);
    footerLayout->addStretch();
    footerLayout->addWidget(back_);
    footerLayout->addWidget(primary_);
    root->addWidget(footer_);
    connect(skip, &QPushButton::clicked, this, [this] { model_->complete(); });
    connect(back_, &QPushButton::clicked, this, [this] { model_->goBack(); });
    connect(primary_, &QPushButton::clicked, this, [this] { model_->advance(); });

    announcer_ = new AccessibilityStatusAnnouncer(statusRow);
    model_->onChange = [this] { refresh(); };
    model_->restoreStep();
    refresh();
}

OnboardingSheet::~OnboardingSheet() { model_->onChange = nullptr; }

QWidget* OnboardingSheet::page(OnboardingStep step) const {
    const auto found = pageWidgets_.find(step);
    return found == pageWidgets_.end() ? nullptr : found->second;
}

void OnboardingSheet::reject() {
    // Only completion or "Skip for Now" ends the onboarding.
}

void OnboardingSheet::closeEvent(QCloseEvent* event) {
    // The window manager's close button does not end the onboarding; a quit
    // of the application (which closes every window itself) must not be
    // refused, or the application could not end while the sheet is up.
    // (QDialog's own handler would reject, which does nothing here.)
    if (event->spontaneous())
        event->ignore();
    else
        event->accept();
}

QWidget* OnboardingSheet::buildPage(OnboardingStep step) {
    auto* page = new QWidget;
    page->setObjectName(QString("onboarding.page.%1").arg(static_cast<int>(step)));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    const auto text = model_->pageText(step);

    auto* headingRow = new QHBoxLayout;
    headingRow->setSpacing(10);
    headingRow->addWidget(symbolLabel(text.symbol, palette().color(QPalette::Highlight), 28));
    auto* heading = textLabel(qs(text.title), false, 1.6);
    auto headingFont = heading->font();
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    heading->setObjectName("onboarding.heading");
    // Focus lands here on every step change, so a screen reader reads it.
    heading->setFocusPolicy(Qt::TabFocus);
    headingRow->addWidget(heading, 1);
    layout->addLayout(headingRow);
    headings_[step] = heading;
    auto* detail = textLabel(qs(text.detail), true, 0.95);
    layout->addWidget(detail);

    switch (step) {
    case OnboardingStep::account:
        accountList_ = new QVBoxLayout;
        accountList_->setSpacing(8);
        layout->addLayout(accountList_);
        break;
    case OnboardingStep::privacy:
        for (const auto& [symbol, line] : std::vector<std::pair<const char*, QString>>{
                 {"network", uiText("onboarding.privacy.network",
                                    "Mail connects directly to your provider. Optional integrations and encryption "
                                    "features may contact the services they use.")},
                 {"lock.shield", uiText("onboarding.privacy.permissions",
                                        "Contacts, notifications, calendars, and cloud recovery are requested only "
                                        "after you choose the corresponding action.")}}) {
            auto* row = new QWidget;
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->addWidget(symbolLabel(symbol, palette().color(QPalette::PlaceholderText), 18), 0, Qt::AlignTop);
            auto* label = textLabel(line, false);
            rowLayout->addWidget(label, 1);
            row->setAccessibleName(line);
            layout->addWidget(row);
        }
        break;
    case OnboardingStep::encryption: {
        auto* picker = new QWidget;
        picker->setObjectName("onboarding.encryption.picker");
        const auto pickerLabel = uiText("onboarding.encryption.picker.label", "Default message protection");
        picker->setAccessibleName(pickerLabel);
        auto* pickerLayout = new QHBoxLayout(picker);
        pickerLayout->setContentsMargins(0, 0, 0, 0);
        choices_ = new QButtonGroup(this);
        for (const auto choice : {OnboardingEncryptionChoice::standard, OnboardingEncryptionChoice::openPGP,
                                  OnboardingEncryptionChoice::smime}) {
            auto* option = new QRadioButton(qs(title(choice)));
            option->setObjectName(QString("onboarding.encryption.") +
                                  QString::fromUtf8(rawValue(choice).data(), rawValue(choice).size()));
            option->setAccessibleDescription(pickerLabel);
            choices_->addButton(option, static_cast<int>(choice));
            pickerLayout->addWidget(option);
        }
        pickerLayout->addStretch();
        connect(choices_, &QButtonGroup::idClicked, this,
                [this](int id) { model_->setEncryptionChoice(static_cast<OnboardingEncryptionChoice>(id)); });
        layout->addWidget(picker);
        choiceDetail_ = textLabel({}, true, 0.95);
        layout->addWidget(choiceDetail_);
        break;
    }
    case OnboardingStep::identityAndBackup:
        identityTitle_ = heading;
        identityDetail_ = detail;
        keyManager_ = actionButton(uiText("onboarding.identity.open_key_manager", "Open Key Manager…"), "key",
                                   "onboarding.keyManager", this);
        connect(keyManager_, &QPushButton::clicked, this, [this] { model_->openKeyManager(); });
        layout->addWidget(keyManager_, 0, Qt::AlignLeft);
        layout->addWidget(textLabel(uiText("onboarding.identity.verify",
                                           "Compare fingerprints through a separate trusted channel. Export and test "
                                           "a recovery copy before relying on a new private key."),
                                    true, 0.95));
        break;
    case OnboardingStep::keychainRecovery:
        keychain_ = actionButton(uiText("onboarding.keychain.enable", "Enable Keyring Recovery"), "icloud",
                                 "onboarding.keychain", this);
        connect(keychain_, &QPushButton::clicked, this, [this] { model_->enableKeychainRecovery(); });
        layout->addWidget(keychain_, 0, Qt::AlignLeft);
        break;
    case OnboardingStep::connector:
        support_ = actionButton(uiText("onboarding.connector.action", "Contact Support"), "safari",
                                "onboarding.support", this);
        support_->setToolTip(uiText("Opens Varek support in your browser", "Opens Varek support in your browser"));
        support_->setAccessibleDescription(support_->toolTip());
        connect(support_, &QPushButton::clicked, this, [this] { model_->openSupportPage(); });
        layout->addWidget(support_, 0, Qt::AlignLeft);
        break;
    case OnboardingStep::notificationsAndDefaults: {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        notifications_ = actionButton(uiText("onboarding.notifications.enable", "Enable Notifications"), "bell",
                                      "onboarding.notifications", this);
        defaultMail_ = actionButton(uiText("onboarding.default_mail.register", "Make Varek the Default Mail App"),
                                    "envelope", "onboarding.defaultMail", this);
        connect(notifications_, &QPushButton::clicked, this, [this] { model_->requestNotificationPermission(); });
        connect(defaultMail_, &QPushButton::clicked, this, [this] { model_->registerDefaultMailApplication(); });
        row->addWidget(notifications_);
        row->addWidget(defaultMail_);
        row->addStretch();
        layout->addLayout(row);
        layout->addWidget(textLabel(uiText("onboarding.default_mail.detail",
                                           "Varek opens mail links only after you choose it here. You can choose "
                                           "another application later in your desktop's default application "
                                           "settings."),
                                    true, 0.85));
        break;
    }
    }
    if (const auto note = model_->unavailableNote(step)) {
        auto* label = textLabel(qs(*note), true, 0.95);
        label->setObjectName("onboarding.unavailable");
        layout->addWidget(label);
    }
    layout->addStretch();
    return page;
}

void OnboardingSheet::fillAccounts() {
    // Rebuilt only when the list changed, so a focused button keeps focus.
    std::vector<std::string> shown;
    for (const auto& account : model_->accounts())
        shown.push_back(account.id().toUpperString() + "\n" + account.displayName());
    if (filledAccounts_ && *filledAccounts_ == shown) return;
    filledAccounts_ = shown;
    while (auto* item = accountList_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto& accounts = model_->accounts();
    if (accounts.empty()) {
        auto* add = actionButton(uiText("onboarding.account.action", "Add Mail Account…"), "plus",
                                 "onboarding.addAccount", this);
        connect(add, &QPushButton::clicked, this, [this] { model_->openAccountSetup(); });
        accountList_->addWidget(add, 0, Qt::AlignLeft);
        return;
    }
    for (const auto& account : accounts) {
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->addWidget(symbolLabel("checkmark.circle", palette().color(QPalette::PlaceholderText), 18));
        // The account's name as the plain text it is.
        auto* name = textLabel(qs(account.displayName()), false);
        name->setObjectName("onboarding.accountName");
        rowLayout->addWidget(name, 1);
        accountList_->addWidget(row);
    }
    auto* another = actionButton(uiText("onboarding.account.add_another", "Add Another Account…"), "plus",
                                 "onboarding.addAnotherAccount", this);
    connect(another, &QPushButton::clicked, this, [this] { model_->openAccountSetup(); });
    accountList_->addWidget(another, 0, Qt::AlignLeft);
}

void OnboardingSheet::refresh() {
    const auto step = model_->step();
    const bool working = model_->isWorking();
    const bool system = model_->systemActionsEnabled();
    progress_->setText(qs(model_->progressText()));

    fillAccounts();
    const auto choice = model_->encryptionChoice();
    if (auto* selected = choices_->button(static_cast<int>(choice))) selected->setChecked(true);
    choiceDetail_->setText(qs(detail(choice)));
    const auto identity = model_->pageText(OnboardingStep::identityAndBackup);
    identityTitle_->setText(qs(identity.title));
    identityDetail_->setText(qs(identity.detail));
    keyManager_->setVisible(choice != OnboardingEncryptionChoice::standard);
    keyManager_->setEnabled(model_->canOpenKeyManager());

    keychain_->setEnabled(system && !working);
    keychain_->setAccessibleName(working
                                     ? uiText("onboarding.keychain.accessibility.enabling", "Enabling keyring recovery")
                                     : keychain_->text());
    notifications_->setEnabled(system && !working);
    notifications_->setAccessibleName(
        working ? uiText("onboarding.notifications.accessibility.enabling", "Requesting notification access")
                : notifications_->text());
    defaultMail_->setEnabled(system && !working);
    support_->setEnabled(model_->canOpenSupportPage());

    status_->setText(qs(model_->statusMessage().value_or("")));
    status_->parentWidget()->setVisible(model_->statusMessage().has_value());
    status_->parentWidget()->setAccessibleName(status_->text());
    error_->setText(qs(model_->errorMessage().value_or("")));
    error_->parentWidget()->setVisible(model_->errorMessage().has_value());
    error_->parentWidget()->setAccessibleName(error_->text());
    const auto announcement = model_->announcementText();
    announcer_->setMessage(announcement ? std::optional(qs(*announcement)) : std::nullopt);

    footer_->setEnabled(!working);
    back_->setVisible(model_->showsBack());
    primary_->setText(qs(model_->primaryActionTitle()));
    primary_->setEnabled(model_->canAdvance());
    primary_->setAccessibleDescription(qs(model_->primaryActionHint()));

    pages_->setCurrentWidget(pageWidgets_.at(step));
    if (shownStep_ && *shownStep_ != step) {
        // After the page is rebuilt, so assistive technologies land on the
        // new heading.
        QTimer::singleShot(0, headings_.at(step),
                           [heading = headings_.at(step)] { heading->setFocus(Qt::OtherFocusReason); });
    }
    shownStep_ = step;
}

} // namespace varek::ui

// Compiled here, after the task headers, rather than beside Qt-only files.
#include "moc_OnboardingSheet.cpp"
