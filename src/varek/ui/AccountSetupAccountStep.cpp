#include "varek/ui/AccountSetupAccountStep.h"

#include "varek/foundation/Localization.h"
#include "varek/ui/AccountSetupPasswordRow.h"
#include "varek/ui/FormField.h"
#include "varek/ui/FormSection.h"
#include "varek/ui/FormSegmentedControl.h"
#include "varek/ui/FormStyle.h"
#include "varek/ui/InlineStatusCallout.h"
#include "varek/ui/PlainText.h"
#include "varek/ui/UiText.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace varek::ui {

using foundation::Localization;
using services::OAuth2Provider;
using viewmodels::AccountSetupAuthenticationMethod;
using viewmodels::AccountSetupField;

namespace {

QLineEdit* lineEdit(const QString& accessibleName, const QString& placeholder) {
    auto* field = new QLineEdit;
    field->setAccessibleName(accessibleName);
    field->setPlaceholderText(placeholder);
    return field;
}

} // namespace

AccountSetupAccountStep::AccountSetupAccountStep(viewmodels::AccountSetupModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName("accountSetup.accountStep");
    const auto displayNameText = uiText("Display Name", "Display Name");
    displayName_ = lineEdit(displayNameText, uiText("account_setup.display_name.prompt", "Your Name"));
    displayName_->setObjectName("accountSetup.displayName");
    const auto emailText = uiText("Email Address", "Email Address");
    email_ = lineEdit(emailText, uiText("account_setup.email.prompt", "jane@example.com"));
    email_->setObjectName("accountSetup.email");
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    const auto usernameText = uiText("Username", "Username");
    username_ = lineEdit(usernameText, uiText("account_setup.username.prompt", "jane@example.com"));
    username_->setObjectName("accountSetup.username");
    username_->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);

    method_ = new FormSegmentedControl({uiText("account_setup.authentication.password", "Password"),
                                        uiText("account_setup.authentication.oauth2", "OAuth2")},
                                       uiText("Authentication method", "Authentication method"));
    method_->setObjectName("accountSetup.method");

    password_ = new AccountSetupPasswordRow(uiText("Password", "Password"));
    password_->field()->setObjectName("accountSetup.password");
    password_->toggle()->setObjectName("accountSetup.showPassword");

    provider_ = new QComboBox;
    provider_->setObjectName("accountSetup.oauthProvider");
    provider_->setAccessibleName(uiText("OAuth2 provider", "OAuth2 provider"));
    for (const auto provider : model_.availableOAuthProviders()) {
        provider_->addItem(QString::fromStdString(std::string(services::rawValue(provider))),
                           static_cast<int>(provider));
    }

    // The connect button, its spinner, and the account it connected.
    auto* oauthContent = new QWidget;
    connect_ = new QPushButton;
    connect_->setObjectName("accountSetup.oauthConnect");
    connect_->setAutoDefault(false);
    connectSpinner_ = busyIndicator(40, 6);
    connected_ = plainLabel({}, TextStyle::caption);
    connected_->setObjectName("accountSetup.oauthConnected");
    connected_->setWordWrap(true);
    oauthStatus_ = new InlineStatusCallout;
    oauthStatus_->setObjectName("accountSetup.oauthStatus");
    auto* connectRow = new QHBoxLayout;
    connectRow->setSpacing(12);
    connectRow->addWidget(connect_);
    connectRow->addWidget(connectSpinner_);
    connectRow->addWidget(connected_, 1);
    auto* oauthColumn = new QVBoxLayout(oauthContent);
    oauthColumn->setContentsMargins(0, 0, 0, 0);
    oauthColumn->setSpacing(10);
    oauthColumn->addLayout(connectRow);
    oauthColumn->addWidget(oauthStatus_);

    providerHint_ = new InlineStatusCallout;
    providerHint_->setObjectName("accountSetup.providerHint");

    auto* information = new FormSection(uiText("Your Information", "Your Information"));
    information->addRow(new FormField(
        displayNameText, uiText("How your name appears to recipients", "How your name appears to recipients"),
        displayName_));
    information->addRow(new FormField(emailText, uiText("Your full email address", "Your full email address"), email_));

    auto* credentials = new FormSection(uiText("Login Credentials", "Login Credentials"));
    methodRow_ = new FormField(uiText("Method", "Method"),
                               uiText("Choose how Varek should authenticate this account",
                                      "Choose how Varek should authenticate this account"),
                               method_);
    credentials->addRow(methodRow_);
    credentials->addRow(
        new FormField(usernameText, uiText("Usually your email address", "Usually your email address"), username_));
    providerRow_ = new FormField(uiText("Provider", "Provider"), std::nullopt, provider_);
    credentials->addRow(providerRow_);
    oauthRow_ = new FormField(uiText("OAuth2", "OAuth2"), std::nullopt, oauthContent);
    credentials->addRow(oauthRow_);
    passwordRow_ =
        new FormField(uiText("Password", "Password"),
                      uiText("Your email password or app password", "Your email password or app password"), password_);
    credentials->addRow(passwordRow_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(information);
    layout->addWidget(credentials);
    layout->addWidget(providerHint_);
    layout->addStretch();

    connect(displayName_, &QLineEdit::textEdited, this,
            [this](const QString& value) { model_.setDisplayName(value.toStdString()); });
    connect(email_, &QLineEdit::textEdited, this,
            [this](const QString& value) { model_.setEmailAddress(value.toStdString()); });
    connect(username_, &QLineEdit::textEdited, this,
            [this](const QString& value) { model_.setUsername(value.toStdString()); });
    connect(password_->field(), &QLineEdit::textEdited, this,
            [this](const QString& value) { model_.setPassword(value.toStdString()); });
    connect(password_->toggle(), &QToolButton::clicked, this, [this] { model_.togglePasswordVisibility(); });
    connect(method_, &FormSegmentedControl::activated, this, [this](int index) {
        model_.setAuthenticationMethod(index == 1 ? AccountSetupAuthenticationMethod::oauth2
                                                  : AccountSetupAuthenticationMethod::password);
    });
    connect(provider_, &QComboBox::activated, this, [this](int index) {
        model_.setOAuthProvider(static_cast<OAuth2Provider>(provider_->itemData(index).toInt()));
    });
    connect(connect_, &QPushButton::clicked, this, [this] {
        if (model_.canAuthorizeOAuth()) model_.connectOAuth();
    });
    refresh();
}

QWidget* AccountSetupAccountStep::focusTarget(AccountSetupField field) const {
    switch (field) {
    case AccountSetupField::displayName: return displayName_;
    case AccountSetupField::email: return email_;
    case AccountSetupField::username: return username_;
    case AccountSetupField::password: return password_->field();
    case AccountSetupField::oauthConnect: return connect_;
    default: return nullptr;
    }
}

void AccountSetupAccountStep::refresh() {
    showText(*displayName_, model_.displayName());
    showText(*email_, model_.emailAddress());
    showText(*username_, model_.username());
    showText(*password_->field(), model_.password());

    const bool authorizing = model_.isAuthorizingOAuth();
    email_->setEnabled(model_.isEmailAddressEditable());
    username_->setEnabled(model_.isUsernameEditable());
    method_->setEnabled(model_.isAuthenticationMethodEditable());
    provider_->setEnabled(model_.isOAuthProviderEditable());

    const bool oauth = model_.authenticationMethod() == AccountSetupAuthenticationMethod::oauth2;
    methodRow_->setVisible(model_.showsAuthenticationMethodPicker());
    method_->setCurrentIndex(oauth ? 1 : 0);
    passwordRow_->setVisible(!oauth);
    providerRow_->setVisible(oauth);
    oauthRow_->setVisible(oauth);

    const bool shown = model_.showPassword();
    password_->setRevealed(shown, QString::fromStdString(model_.passwordVisibilityActionTitle()));

    if (oauth) {
        {
            const QSignalBlocker blocker(provider_);
            provider_->setCurrentIndex(provider_->findData(static_cast<int>(model_.oauthProvider())));
        }
        providerRow_->setHint(QString::fromStdString(model_.oauthProviderHint()));
        oauthRow_->setHint(QString::fromStdString(model_.oauthFieldHint()));
        const auto title = QString::fromStdString(model_.oauthActionTitle());
        connect_->setText(literalTitle(title));
        connect_->setAccessibleName(title);
        connect_->setEnabled(model_.canAuthorizeOAuth());
        connectSpinner_->setVisible(authorizing);
        const auto connectedText = model_.oauthConnectedLabel();
        connected_->setVisible(connectedText.has_value());
        auto connectedPalette = connected_->palette();
        connectedPalette.setColor(QPalette::WindowText, hueColour(Hue::green, palette()));
        connected_->setPalette(connectedPalette);
        connected_->setText(QString::fromStdString(connectedText.value_or("")));
        const auto callout = model_.oauthStatusCallout();
        oauthStatus_->setVisible(callout.has_value());
        if (callout) {
            oauthStatus_->setTone(callout->tone == viewmodels::AccountSetupOAuthSignIn::CalloutTone::warning
                                      ? InlineStatusCallout::Tone::warning
                                      : InlineStatusCallout::Tone::error);
            oauthStatus_->setText(QString::fromStdString(callout->text));
        }
    }

    const auto hint = model_.providerHintText();
    providerHint_->setVisible(hint.has_value());
    if (hint) {
        providerHint_->setSymbol(oauth ? std::optional<std::string_view>("link.badge.plus") : std::nullopt);
        providerHint_->setText(QString::fromStdString(*hint));
    }
}

} // namespace varek::ui
