#include "varek/ui/AccountSetupServersStep.h"

#include "varek/foundation/Localization.h"
#include "varek/ui/AccountSetupPasswordRow.h"
#include "varek/ui/FormField.h"
#include "varek/ui/FormSection.h"
#include "varek/ui/FormSegmentedControl.h"
#include "varek/ui/FormStyle.h"
#include "varek/ui/InlineStatusCallout.h"
#include "varek/ui/PlainText.h"
#include "varek/ui/SymbolIcons.h"
#include "varek/ui/UiText.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace varek::ui {

using foundation::Localization;
using viewmodels::AccountSetupField;

namespace {

QStringList securityChoices() {
    QStringList choices;
    for (const auto& row : viewmodels::tlsSecurityPickerContent())
        choices << QString::fromStdString(row.title);
    return choices;
}

// The picker's rows are "Implicit TLS" then "STARTTLS".
int securityIndex(bool implicitTLS) { return implicitTLS ? 0 : 1; }

} // namespace

QWidget* AccountSetupServersStep::serverRow(QLineEdit*& host, QLineEdit*& port, const QString& hostPrompt,
                                            const char* objectName) {
    auto* row = new QWidget;
    auto* serverLabel = plainLabel(uiText("Server", "Server"), TextStyle::subheadline, false, LabelRole::decorative);
    useSecondaryText(*serverLabel);
    serverLabel->setFixedWidth(FormField::labelWidth);
    serverLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    host = new QLineEdit;
    host->setObjectName(QString("accountSetup.%1Host").arg(objectName));
    host->setAccessibleName(uiText("Server", "Server"));
    host->setPlaceholderText(hostPrompt);
    host->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    auto* portLabel = plainLabel(uiText("Port", "Port"), TextStyle::subheadline, false, LabelRole::decorative);
    useSecondaryText(*portLabel);
    port = new QLineEdit;
    port->setObjectName(QString("accountSetup.%1Port").arg(objectName));
    port->setAccessibleName(uiText("Port", "Port"));
    port->setFixedWidth(68);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(serverLabel);
    layout->addWidget(host, 1);
    layout->addWidget(portLabel);
    layout->addWidget(port);
    return row;
}

AccountSetupServersStep::AccountSetupServersStep(viewmodels::AccountSetupModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName("accountSetup.serversStep");

    // Automatic setup: stays usable while discovery runs.
    auto* automatic = new FormSection(uiText("Automatic Setup", "Automatic Setup"));
    auto* explanation =
        plainLabel(QString::fromStdString(viewmodels::AccountSetupModel::discoveryExplanation()), TextStyle::caption);
    explanation->setWordWrap(true);
    useSecondaryText(*explanation);
    automatic->addRow(explanation);
    auto* discoverRow = new QWidget;
    discover_ = new QPushButton(uiText("account_setup.discovery.action", "Discover Settings"));
    discover_->setObjectName("accountSetup.discover");
    discover_->setAutoDefault(false);
    discoverSpinner_ = busyIndicator(40, 6);
    discoveryStatus_ = plainLabel({}, TextStyle::caption);
    discoveryStatus_->setObjectName("accountSetup.discoveryStatus");
    discoveryStatus_->setWordWrap(true);
    useSecondaryText(*discoveryStatus_);
    auto* discoverLayout = new QHBoxLayout(discoverRow);
    discoverLayout->setContentsMargins(0, 0, 0, 0);
    discoverLayout->setSpacing(10);
    discoverLayout->addWidget(discover_);
    discoverLayout->addWidget(discoverSpinner_);
    discoverLayout->addWidget(discoveryStatus_, 1);
    discoverLayout->addStretch();
    automatic->addRow(discoverRow);
    awaitingHosts_ = new InlineStatusCallout(InlineStatusCallout::Tone::warning);
    awaitingHosts_->setObjectName("accountSetup.awaitingHosts");
    automatic->addRow(awaitingHosts_);
    confirmHosts_ =
        new QPushButton(literalTitle(uiText("account_setup.discovery.confirm_hosts.action", "Use These Servers")));
    confirmHosts_->setObjectName("accountSetup.confirmHosts");
    confirmHosts_->setAutoDefault(false);
    automatic->addRow(confirmHosts_, Qt::AlignLeft);

    // The blocks discovery may overwrite, disabled while it runs.
    serverBlocks_ = new QWidget;
    auto* imap = new FormSection(uiText("Incoming Mail (IMAP)", "Incoming Mail (IMAP)"));
    imap->addRow(serverRow(imapHost_, imapPort_, uiText("account_setup.imap_host.prompt", "imap.example.com"), "imap"));
    auto* smtp = new FormSection(uiText("Outgoing Mail (SMTP)", "Outgoing Mail (SMTP)"));
    smtp->addRow(serverRow(smtpHost_, smtpPort_, uiText("account_setup.smtp_host.prompt", "smtp.example.com"), "smtp"));
    useIncoming_ =
        new QCheckBox(literalTitle(uiText("account.smtp.use_incoming_credentials", "Use incoming mail credentials")));
    useIncoming_->setObjectName("accountSetup.useIncomingCredentials");
    smtp->addRow(useIncoming_);
    const auto smtpUsernameText = uiText("account.smtp.username", "SMTP Username");
    smtpUsername_ = new QLineEdit;
    smtpUsername_->setObjectName("accountSetup.smtpUsername");
    smtpUsername_->setAccessibleName(smtpUsernameText);
    smtpUsername_->setPlaceholderText(uiText("account_setup.username.prompt", "jane@example.com"));
    smtpUsernameRow_ = new FormField(
        smtpUsernameText, uiText("account.smtp.username.hint", "The user name your provider gives for sending mail"),
        smtpUsername_);
    smtp->addRow(smtpUsernameRow_);
    smtpPassword_ = new AccountSetupPasswordRow(uiText("account.smtp.password", "SMTP Password"));
    smtpPassword_->field()->setPlaceholderText(uiText("Password", "Password"));
    smtpPassword_->field()->setObjectName("accountSetup.smtpPassword");
    smtpPassword_->toggle()->setObjectName("accountSetup.showSMTPPassword");
    smtpPasswordRow_ = new FormField(
        uiText("account.smtp.password", "SMTP Password"),
        uiText("account.smtp.password.hint", "The password or app password your provider gives for sending mail"),
        smtpPassword_);
    smtp->addRow(smtpPasswordRow_);
    separateHelp_ = plainLabel(uiText("account.smtp.separate.help",
                                      "Varek will use this password only for SMTP. Incoming mail and CardDAV keep "
                                      "their existing sign-in."),
                               TextStyle::caption);
    separateHelp_->setWordWrap(true);
    useSecondaryText(*separateHelp_);
    smtp->addRow(separateHelp_);

    securityToggle_ = new QToolButton;
    securityToggle_->setObjectName("accountSetup.securityOptions");
    securityToggle_->setAutoRaise(true);
    securityToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    securityToggle_->setText(literalTitle(uiText("account_setup.security.options", "Connection Security")));
    securityToggle_->setFont(styledFont(*securityToggle_, TextStyle::subheadline, true));
    securityOptions_ = new QWidget;
    imapSecurity_ =
        new FormSegmentedControl(securityChoices(), uiText("IMAP connection security", "IMAP connection security"));
    imapSecurity_->setObjectName("accountSetup.imapSecurity");
    smtpSecurity_ =
        new FormSegmentedControl(securityChoices(), uiText("SMTP connection security", "SMTP connection security"));
    smtpSecurity_->setObjectName("accountSetup.smtpSecurity");
    auto* lockRow = new QWidget;
    lockIcon_ = new QLabel;
    hideFromAccessibility(*lockIcon_);
    auto* lockText = plainLabel(uiText("account_setup.security.note",
                                       "Both modes encrypt credentials and mail traffic. Varek never falls back to "
                                       "plaintext authentication."),
                                TextStyle::caption);
    lockText->setWordWrap(true);
    useSecondaryText(*lockText);
    auto* lockLayout = new QHBoxLayout(lockRow);
    lockLayout->setContentsMargins(0, 0, 0, 0);
    lockLayout->addWidget(lockIcon_, 0, Qt::AlignTop);
    lockLayout->addWidget(lockText, 1);
    auto* securityLayout = new QVBoxLayout(securityOptions_);
    securityLayout->setContentsMargins(0, 8, 0, 0);
    securityLayout->setSpacing(10);
    securityLayout->addWidget(new FormField(uiText("IMAP", "IMAP"),
                                            uiText("account_setup.security.imap_hint",
                                                   "Implicit TLS commonly uses port 993; STARTTLS commonly uses port "
                                                   "143."),
                                            imapSecurity_));
    securityLayout->addWidget(new FormField(uiText("SMTP", "SMTP"),
                                            uiText("account_setup.security.smtp_hint",
                                                   "Implicit TLS commonly uses port 465; STARTTLS commonly uses port "
                                                   "587."),
                                            smtpSecurity_));
    securityLayout->addWidget(lockRow);

    auto* blocksLayout = new QVBoxLayout(serverBlocks_);
    blocksLayout->setContentsMargins(0, 0, 0, 0);
    blocksLayout->setSpacing(14);
    blocksLayout->addWidget(imap);
    blocksLayout->addWidget(smtp);
    auto* securityGroup = new QVBoxLayout;
    securityGroup->setSpacing(0);
    securityGroup->addWidget(securityToggle_, 0, Qt::AlignLeft);
    securityGroup->addWidget(securityOptions_);
    blocksLayout->addLayout(securityGroup);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(automatic);
    layout->addWidget(serverBlocks_);
    layout->addStretch();

    const auto edits = [this](QLineEdit* field, auto apply) {
        connect(field, &QLineEdit::textEdited, this, [this, apply](const QString& value) { apply(model_, value); });
    };
    using Model = viewmodels::AccountSetupModel;
    edits(imapHost_, [](Model& m, const QString& v) { m.setImapHost(v.toStdString()); });
    edits(imapPort_, [](Model& m, const QString& v) { m.setImapPort(v.toStdString()); });
    edits(smtpHost_, [](Model& m, const QString& v) { m.setSmtpHost(v.toStdString()); });
    edits(smtpPort_, [](Model& m, const QString& v) { m.setSmtpPort(v.toStdString()); });
    edits(smtpUsername_, [](Model& m, const QString& v) { m.setSmtpUsername(v.toStdString()); });
    edits(smtpPassword_->field(), [](Model& m, const QString& v) { m.setSmtpPassword(v.toStdString()); });
    connect(smtpPassword_->toggle(), &QToolButton::clicked, this, [this] { model_.toggleSMTPPasswordVisibility(); });
    connect(useIncoming_, &QCheckBox::clicked, this,
            [this](bool checked) { model_.setSmtpUsesIncomingCredentials(checked); });
    connect(securityToggle_, &QToolButton::clicked, this,
            [this] { model_.setShowsSecurityOptions(!model_.showsSecurityOptions()); });
    connect(imapSecurity_, &FormSegmentedControl::activated, this,
            [this](int index) { model_.setImapUseImplicitTLS(index == 0); });
    connect(smtpSecurity_, &FormSegmentedControl::activated, this,
            [this](int index) { model_.setSmtpUseImplicitTLS(index == 0); });
    connect(discover_, &QPushButton::clicked, this, [this] {
        if (model_.canDiscoverSettings()) model_.discoverSettings();
    });
    connect(confirmHosts_, &QPushButton::clicked, this, [this] { model_.confirmAwaitingHosts(); });
    refresh();
}

QWidget* AccountSetupServersStep::focusTarget(AccountSetupField field) const {
    switch (field) {
    case AccountSetupField::imapHost: return imapHost_;
    case AccountSetupField::imapPort: return imapPort_;
    case AccountSetupField::smtpHost: return smtpHost_;
    case AccountSetupField::smtpPort: return smtpPort_;
    case AccountSetupField::smtpUsername: return smtpUsername_;
    case AccountSetupField::smtpPassword: return smtpPassword_->field();
    default: return nullptr;
    }
}

void AccountSetupServersStep::refresh() {
    // Symbols in the colours of the current palette.
    discover_->setIcon(symbolIcon("wand.and.stars", palette().color(QPalette::ButtonText)));
    const int iconSize = QFontMetrics(styledFont(*this, TextStyle::caption)).height();
    lockIcon_->setPixmap(
        symbolIcon("lock.fill", palette().color(QPalette::PlaceholderText)).pixmap(iconSize, iconSize));
    const bool discovering = model_.isDiscoveringSettings();
    discover_->setEnabled(model_.canDiscoverSettings());
    discover_->setAccessibleName(QString::fromStdString(model_.discoveryActionAccessibilityLabel()));
    discoverSpinner_->setVisible(discovering);
    const auto& status = model_.discoveryStatusMessage();
    discoveryStatus_->setVisible(status.has_value());
    discoveryStatus_->setText(QString::fromStdString(status.value_or("")));
    const auto awaiting = model_.hostConfirmationMessage();
    awaitingHosts_->setVisible(awaiting.has_value());
    confirmHosts_->setVisible(awaiting.has_value());
    if (awaiting) awaitingHosts_->setText(QString::fromStdString(*awaiting));

    serverBlocks_->setEnabled(model_.areServerSettingsEditable());
    showText(*imapHost_, model_.imapHost());
    showText(*imapPort_, model_.imapPort());
    showText(*smtpHost_, model_.smtpHost());
    showText(*smtpPort_, model_.smtpPort());
    showText(*smtpUsername_, model_.smtpUsername());
    showText(*smtpPassword_->field(), model_.smtpPassword());

    const bool shared = model_.smtpUsesIncomingCredentials();
    useIncoming_->setChecked(shared);
    smtpUsernameRow_->setVisible(!shared);
    smtpPasswordRow_->setVisible(!shared);
    separateHelp_->setVisible(!shared);
    const bool shown = model_.showSMTPPassword();
    smtpPassword_->setRevealed(shown, QString::fromStdString(model_.smtpPasswordVisibilityActionTitle()));

    const bool expanded = model_.showsSecurityOptions();
    securityToggle_->setAccessibleDescription(expanded ? uiText("account_setup.security.expanded", "Expanded")
                                                       : uiText("account_setup.security.collapsed", "Collapsed"));
    securityToggle_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    securityOptions_->setVisible(expanded);
    imapSecurity_->setCurrentIndex(securityIndex(model_.imapUseImplicitTLS()));
    smtpSecurity_->setCurrentIndex(securityIndex(model_.smtpUseImplicitTLS()));
}

} // namespace varek::ui
