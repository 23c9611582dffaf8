// The add-account dialog driven from the keyboard through its three steps,
// the model's state checked after each, with a screenshot of every step in
// the light and the dark palette. States that need a server (a running test)
// are reached through the model's own API.
#include "varek/ui/AccountSetupDialog.h"

#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/MainExecutor.h"
#include "varek/services/accounts/MailAccountDiscoveryService.h"
#include "varek/ui/AccessibilityStatusAnnouncer.h"
#include "varek/ui/AccountSetupVerifyStep.h"
#include "varek/ui/ColourScheme.h"
#include "varek/ui/InlineStatusCallout.h"
#include "varek/ui/QtMainExecutor.h"
#include "varek/ui/SummaryRow.h"

#include "QtTestApplication.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace varek;
using services::OAuth2Provider;
using viewmodels::AccountSetupAuthenticationMethod;
using viewmodels::AccountSetupField;
using viewmodels::AccountSetupModel;
using viewmodels::AccountSetupStep;
using viewmodels::ValidationState;

namespace {

// Nested layouts pass a change up one level per posted layout request; a
// few rounds reach the scroll area at the top of the deepest step.
void settleLayout() {
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

void saveShot(QWidget& widget, const std::string& name) {
    const fs::path shots = fs::path(VAREK_BINARY_DIR) / "screenshots";
    fs::create_directories(shots);
    settleLayout();
    EXPECT_TRUE(widget.grab().save(QString::fromStdString((shots / name).string()))) << name;
}

// Holds a discovery's first autoconfig request until the test releases it,
// so that the dialog can be seen while discovery runs; the request then
// fails, as does every other, and discovery finds nothing.
class DiscoveryGate {
public:
    asio::awaitable<std::vector<std::uint8_t>> fetch(std::string) {
        if (!held_) {
            held_ = true;
            co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
                [this](auto handler) {
                    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                    release_ = [shared] { asio::post(std::move(*shared)); };
                },
                asio::use_awaitable);
        }
        throw std::runtime_error("offline");
    }
    bool isHolding() const { return static_cast<bool>(release_); }
    void release() { std::exchange(release_, nullptr)(); }

private:
    bool held_ = false;
    std::function<void()> release_;
};

// A loopback listener that takes connections into its backlog and never
// answers, so a sign-in to it waits.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("could not listen on loopback");
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    int port() const { return port_; }
    bool hasPendingConnection() const {
        pollfd waiting{fd_, POLLIN, 0};
        return ::poll(&waiting, 1, 0) == 1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

class AccountSetupDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        foundation::MainExecutor::install(ui::QtMainExecutor(qApp, &executionContext_));
        discovery_ = std::make_unique<services::MailAccountDiscoveryService>(
            foundation::MainExecutor::get(), [this](std::string url) { return gate_.fetch(std::move(url)); },
            [](std::string) -> asio::awaitable<std::vector<services::MailDiscoverySRVRecord>> {
                throw std::runtime_error("offline");
                co_return std::vector<services::MailDiscoverySRVRecord>{};
            },
            [](std::int64_t lower, std::int64_t) { return lower; });
    }
    void TearDown() override {
        dialog_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (networkThread_) {
            // The sheet's tasks were cancelled with it; the thread ends once
            // their sockets have closed.
            networkWork_.reset();
            networkThread_->join();
            // Their last turns pass work back and forth between the two
            // executors; both are drained before either goes.
            for (int round = 0; round < 100; ++round) {
                QCoreApplication::sendPostedEvents();
                executionContext_.restart();
                network_.restart();
                if (executionContext_.poll() + network_.poll() == 0) break;
            }
        }
        discovery_.reset();
        foundation::MainExecutor::uninstall();
    }

    ui::AccountSetupDialog& open(std::set<OAuth2Provider> available = {},
                                 ui::ColourScheme scheme = ui::ColourScheme::system) {
        AccountSetupModel::Dependencies dependencies;
        dependencies.mainExecutor = foundation::MainExecutor::get();
        dependencies.networkExecutor =
            networkThread_ ? asio::any_io_executor(network_.get_executor()) : foundation::MainExecutor::get();
        dependencies.blockingPool = &pool_;
        dependencies.discoveryService = discovery_.get();
        dependencies.isOAuthProviderAvailable = [available](OAuth2Provider provider) {
            return available.count(provider) != 0;
        };
        auto model = std::make_unique<AccountSetupModel>(std::move(dependencies), [](const store::Uuid&) {});
        dialog_ = std::make_unique<ui::AccountSetupDialog>(std::move(model));
        ui::applyColourScheme(*dialog_, scheme);
        dialog_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
        dialog_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
        return *dialog_;
    }

    template <typename T = QWidget>
    T* child(const char* name) {
        auto* found = dialog_->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Waits for the keyboard focus to reach the control of `field`.
    bool focusReaches(AccountSetupField field) {
        return QTest::qWaitFor([&] { return QApplication::focusWidget() == dialog_->focusTarget(field); }, 5000);
    }

    static void typeInto(QWidget* widget, const QString& text) { QTest::keyClicks(widget, text); }

    // Sockets for the sheets opened from now on, on a thread of their own
    // as the application has them.
    void useNetworkThread() {
        networkWork_.emplace(network_.get_executor());
        networkThread_.emplace([this] { network_.run(); });
    }

    void fillAccountStep(AccountSetupModel& model, const std::string& name = "Alice") {
        model.setDisplayName(name);
        model.setEmailAddress("alice@example.org");
        model.setPassword("secret");
    }

    // Outlives the main executor's queue, whose last handlers may still
    // hold the sheet's network strands, as the application's does.
    asio::io_context network_;
    asio::io_context executionContext_;
    ui::testing::QtTestApplication app_;
    foundation::BlockingPool pool_{1};
    DiscoveryGate gate_;
    std::unique_ptr<services::MailAccountDiscoveryService> discovery_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> networkWork_;
    std::optional<std::thread> networkThread_;
    std::unique_ptr<ui::AccountSetupDialog> dialog_;
};

QString accessibleText(QWidget* widget, QAccessible::Text kind) {
    auto* interface = QAccessible::queryAccessibleInterface(widget);
    return interface ? interface->text(kind) : QString();
}

TEST_F(AccountSetupDialogTest, KeyboardWalksThroughTheThreeStepsAndTheModelFollows) {
    auto& dialog = open();
    auto& model = dialog.model();
    auto* primary = dialog.primaryButton();
    auto* stepLabel = dialog.progressBlock()->findChildren<QLabel*>().value(0);

    // A new sheet: step 1 of 3, no Back, Continue disabled with the reason
    // as its tooltip and accessible description, the caret in Display Name.
    ASSERT_TRUE(focusReaches(AccountSetupField::displayName));
    EXPECT_EQ(dialog.size(), QSize(580, 560));
    EXPECT_TRUE(dialog.isModal() || dialog.windowModality() == Qt::WindowModal);
    EXPECT_EQ(stepLabel->text(), "Account");
    EXPECT_EQ(accessibleText(dialog.progressBlock(), QAccessible::Name), "Account, step 1 of 3");
    EXPECT_EQ(accessibleText(dialog.progressBlock(), QAccessible::Value), "Current");
    EXPECT_FALSE(dialog.backButton()->isVisible());
    EXPECT_FALSE(primary->isEnabled());
    EXPECT_EQ(primary->text(), "Continue");
    EXPECT_EQ(primary->accessibleDescription(), "Enter the name recipients should see.");
    EXPECT_TRUE(primary->toolTip().contains("Enter the name recipients should see."));
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.announcer()->lastAnnouncement() == "Account, step 1 of 3"; }));

    typeInto(QApplication::focusWidget(), "Alice Example");
    EXPECT_EQ(model.displayName(), "Alice Example");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(focusReaches(AccountSetupField::email));
    typeInto(QApplication::focusWidget(), "alice@example.org");
    EXPECT_EQ(model.emailAddress(), "alice@example.org");
    EXPECT_EQ(model.username(), "alice@example.org") << "the user name follows the address";
    EXPECT_EQ(model.imapHost(), "imap.example.org");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(focusReaches(AccountSetupField::username));
    EXPECT_EQ(child<QLineEdit>("accountSetup.username")->text(), "alice@example.org");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(focusReaches(AccountSetupField::password));
    auto* password = child<QLineEdit>("accountSetup.password");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    typeInto(password, "s3cret pass");
    EXPECT_EQ(model.password(), "s3cret pass");
    EXPECT_TRUE(primary->isEnabled());
    EXPECT_EQ(primary->accessibleDescription(), "");

    // Showing the password keeps the field, its caret and the focus.
    password->setSelection(2, 3);
    QTest::mouseClick(child<QToolButton>("accountSetup.showPassword"), Qt::LeftButton);
    EXPECT_TRUE(model.showPassword());
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(QApplication::focusWidget(), password);
    EXPECT_EQ(password->selectedText(), "cre");
    EXPECT_EQ(child<QToolButton>("accountSetup.showPassword")->accessibleName(), "Hide password");
    saveShot(dialog, "account-setup-account.png");

    // Return presses the primary button: on to the servers step.
    QTest::keyClick(password, Qt::Key_Return);
    EXPECT_EQ(model.currentStep(), AccountSetupStep::servers);
    ASSERT_TRUE(focusReaches(AccountSetupField::imapHost));
    EXPECT_EQ(stepLabel->text(), "Servers");
    EXPECT_TRUE(dialog.backButton()->isVisible());
    EXPECT_EQ(child<QLineEdit>("accountSetup.imapHost")->text(), "imap.example.org");
    EXPECT_EQ(child<QLineEdit>("accountSetup.imapPort")->text(), "993");
    EXPECT_EQ(child<QLineEdit>("accountSetup.smtpPort")->text(), "465");
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.announcer()->lastAnnouncement() == "Servers, step 2 of 3"; }));

    // A bad port keeps the step from being left, and says why.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(focusReaches(AccountSetupField::imapPort));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    typeInto(QApplication::focusWidget(), "65536");
    EXPECT_EQ(model.imapPort(), "65536");
    EXPECT_FALSE(primary->isEnabled());
    EXPECT_EQ(primary->accessibleDescription(), "Enter an IMAP port from 1 through 65535.");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    typeInto(QApplication::focusWidget(), "43");
    EXPECT_EQ(model.imapPort(), "65543");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    typeInto(QApplication::focusWidget(), "1993");
    EXPECT_TRUE(primary->isEnabled());

    // Separate SMTP credentials: switching the box off copies the user name.
    auto* shared = child<QCheckBox>("accountSetup.useIncomingCredentials");
    shared->setFocus();
    QTest::keyClick(shared, Qt::Key_Space);
    EXPECT_FALSE(model.smtpUsesIncomingCredentials());
    EXPECT_EQ(child<QLineEdit>("accountSetup.smtpUsername")->text(), "alice@example.org");
    EXPECT_FALSE(primary->isEnabled()) << "the SMTP password is missing";
    typeInto(child<QLineEdit>("accountSetup.smtpPassword"), "smtp-secret");
    EXPECT_EQ(model.smtpPassword(), "smtp-secret");
    EXPECT_TRUE(primary->isEnabled());

    // The security group: STARTTLS for SMTP moves the standard port.
    QTest::mouseClick(child<QToolButton>("accountSetup.securityOptions"), Qt::LeftButton);
    EXPECT_TRUE(model.showsSecurityOptions());
    auto* smtpSecurity = child("accountSetup.smtpSecurity");
    auto* startTLS = smtpSecurity->findChildren<QPushButton*>().value(1);
    ASSERT_NE(startTLS, nullptr);
    startTLS->setFocus();
    QTest::keyClick(startTLS, Qt::Key_Space);
    EXPECT_FALSE(model.smtpUseImplicitTLS());
    EXPECT_EQ(child<QLineEdit>("accountSetup.smtpPort")->text(), "587");
    saveShot(dialog, "account-setup-servers.png");
    EXPECT_TRUE(dialog.stepArea()->verticalScrollBar()->isVisible()) << "the expanded servers step scrolls";

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(model.currentStep(), AccountSetupStep::verification);
    ASSERT_TRUE(focusReaches(AccountSetupField::verifyConnection));
    EXPECT_EQ(primary->text(), "Verify");
    EXPECT_EQ(dialog.verifyStep()->statusPage(), 0);
    const auto rows = dialog.verifyStep()->findChildren<ui::SummaryRow*>();
    ASSERT_EQ(rows.size(), 7);
    EXPECT_EQ(rows[3]->value(), "imap.example.org:1993");
    EXPECT_EQ(rows[6]->value(), "STARTTLS");
    saveShot(dialog, "account-setup-verify.png");
    EXPECT_FALSE(dialog.stepArea()->verticalScrollBar()->isVisible()) << "a step that fits does not scroll";
    // Back from the keyboard keeps every input; Return comes back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), dialog.backButton());
    QTest::keyClick(dialog.backButton(), Qt::Key_Space);
    EXPECT_EQ(model.currentStep(), AccountSetupStep::servers);
    ASSERT_TRUE(focusReaches(AccountSetupField::imapHost));
    EXPECT_EQ(child<QLineEdit>("accountSetup.imapPort")->text(), "1993");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(focusReaches(AccountSetupField::verifyConnection));

    // A failure the model reports: "Try Again", the reason shown and spoken.
    model.setValidationState(ValidationState::failure("<b>Authentication failed</b> for alice"));
    EXPECT_EQ(primary->text(), "Try Again");
    EXPECT_EQ(dialog.verifyStep()->statusPage(), 3);
    EXPECT_EQ(dialog.verifyStep()->failureText(), "<b>Authentication failed</b> for alice");
    EXPECT_EQ(dialog.findChild<QLabel*>("accountSetup.failureText")->textFormat(), Qt::PlainText);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return dialog.announcer()->lastAnnouncement() == "Connection failed. <b>Authentication failed</b> for alice";
    }));
    saveShot(dialog, "account-setup-verify-failed.png");

    // Escape cancels at once, saving nothing.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(AccountSetupDialogTest, RunningDiscoveryDisablesWhatItMayOverwriteAndCancelStaysUsable) {
    auto& dialog = open();
    auto& model = dialog.model();
    fillAccountStep(model);
    model.performPrimaryAction();
    ASSERT_EQ(model.currentStep(), AccountSetupStep::servers);

    auto* discover = child<QPushButton>("accountSetup.discover");
    ASSERT_TRUE(discover->isEnabled());
    QTest::mouseClick(discover, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate_.isHolding(); }, 5000));
    EXPECT_TRUE(model.isDiscoveringSettings());
    EXPECT_FALSE(dialog.backButton()->isEnabled());
    EXPECT_FALSE(dialog.primaryButton()->isEnabled());
    EXPECT_FALSE(child("accountSetup.imapHost")->isEnabled());
    EXPECT_FALSE(child("accountSetup.smtpPort")->isEnabled());
    EXPECT_TRUE(discover->parentWidget()->isEnabled()) << "automatic setup stays usable";
    EXPECT_FALSE(discover->isEnabled()) << "no second run";
    EXPECT_EQ(discover->accessibleName(), "Discovering server settings");
    EXPECT_TRUE(dialog.cancelButton()->isEnabled());
    saveShot(dialog, "account-setup-servers-discovering.png");

    gate_.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isDiscoveringSettings(); }, 5000));
    EXPECT_TRUE(child("accountSetup.imapHost")->isEnabled());
    EXPECT_TRUE(dialog.primaryButton()->isEnabled());
    EXPECT_EQ(child<QLabel>("accountSetup.discoveryStatus")->text().toStdString(), *model.discoveryStatusMessage());
    EXPECT_TRUE(child("accountSetup.discoveryStatus")->isVisible());

    // Servers that discovery named outside the address's domain are shown
    // as written and wait for the user's word.
    model.setImapHost("mail.<i>elsewhere</i>.example");
    model.setHostsAwaitingConfirmation({"mail.<i>elsewhere</i>.example"});
    auto* notice = child<ui::InlineStatusCallout>("accountSetup.awaitingHosts");
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->tone(), ui::InlineStatusCallout::Tone::warning);
    EXPECT_TRUE(notice->text().contains("mail.<i>elsewhere</i>.example"));
    saveShot(dialog, "account-setup-servers-confirm-hosts.png");
    QTest::mouseClick(child<QPushButton>("accountSetup.confirmHosts"), Qt::LeftButton);
    EXPECT_TRUE(model.hostsAwaitingConfirmation().isEmpty());
    EXPECT_FALSE(notice->isVisible());

    // An address that does not parse leaves discovery disabled.
    model.setEmailAddress("alice");
    EXPECT_FALSE(discover->isEnabled());

    QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
}

// A verification held by a server that accepts and never answers: the
// primary button spins and says what runs, nothing can be pressed that would
// start another, and Cancel still closes the sheet at once.
TEST_F(AccountSetupDialogTest, ARunningVerificationSpinsAndCancelStillCloses) {
    SilentListener silent;
    useNetworkThread();
    auto& dialog = open();
    auto& model = dialog.model();
    fillAccountStep(model);
    model.advanceStep();
    model.setImapHost("127.0.0.1");
    model.setImapPort(std::to_string(silent.port()));
    model.setSmtpHost("127.0.0.1");
    model.setSmtpPort(std::to_string(silent.port()));
    model.advanceStep();
    ASSERT_EQ(model.currentStep(), AccountSetupStep::verification);
    auto* primary = dialog.primaryButton();
    auto* spinner = primary->findChild<QProgressBar*>();
    ASSERT_NE(spinner, nullptr);
    EXPECT_FALSE(spinner->isVisible());

    QTest::mouseClick(primary, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.hasPendingConnection(); }, 10000))
        << "the sign-in connected; validation " << int(model.validationState().kind) << ": "
        << model.validationState().message;
    EXPECT_TRUE(model.isValidating());
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_EQ(primary->accessibleName(), "Verifying IMAP and SMTP");
    EXPECT_EQ(dialog.verifyStep()->statusPage(), 1);
    EXPECT_FALSE(dialog.backButton()->isEnabled());
    saveShot(dialog, "account-setup-verifying.png");

    QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(AccountSetupDialogTest, OAuthMethodReplacesThePasswordWithTheProviderAndItsConnectButton) {
    auto& dialog = open({OAuth2Provider::google, OAuth2Provider::yahoo});
    auto& model = dialog.model();
    auto* method = child("accountSetup.method");
    ASSERT_TRUE(method->isVisible());
    fillAccountStep(model);

    QTest::mouseClick(method->findChildren<QPushButton*>().value(1), Qt::LeftButton);
    EXPECT_EQ(model.authenticationMethod(), AccountSetupAuthenticationMethod::oauth2);
    EXPECT_FALSE(child("accountSetup.password")->isVisible());
    auto* provider = child<QComboBox>("accountSetup.oauthProvider");
    EXPECT_EQ(provider->count(), 2);
    EXPECT_EQ(provider->currentText(), "Google");
    auto* connectButton = child<QPushButton>("accountSetup.oauthConnect");
    EXPECT_EQ(connectButton->text(), "Connect Google");
    EXPECT_TRUE(connectButton->isEnabled());
    EXPECT_FALSE(dialog.primaryButton()->isEnabled()) << "no step without a sign-in";
    EXPECT_EQ(dialog.primaryButton()->accessibleDescription(), "Connect the selected OAuth2 provider.");

    model.setUsername(" ");
    EXPECT_FALSE(connectButton->isEnabled()) << "no sign-in without a user name";
    model.setUsername("alice@example.org");
    EXPECT_TRUE(connectButton->isEnabled());
    saveShot(dialog, "account-setup-oauth.png");

    provider->setFocus();
    QTest::keyClick(provider, Qt::Key_Down);
    EXPECT_EQ(model.oauthProvider(), OAuth2Provider::yahoo);
    EXPECT_EQ(connectButton->text(), "Connect Yahoo");

    // Back to the password: its field returns with what was typed.
    QTest::mouseClick(method->findChildren<QPushButton*>().value(0), Qt::LeftButton);
    EXPECT_EQ(model.authenticationMethod(), AccountSetupAuthenticationMethod::password);
    EXPECT_TRUE(child("accountSetup.password")->isVisible());
    EXPECT_FALSE(provider->isVisible());
    EXPECT_EQ(child<QLineEdit>("accountSetup.password")->text(), "secret");
}

TEST_F(AccountSetupDialogTest, MailTextIsShownAsPlainTextAndEveryStepDrawsInTheDarkPalette) {
    auto& dialog = open({}, ui::ColourScheme::dark);
    auto& model = dialog.model();
    EXPECT_TRUE(ui::isDark(dialog.palette()));
    fillAccountStep(model, "<b>Alice</b> &amp; Co");
    model.setEmailAddress("alice@gmail.com");
    auto* hint = child<ui::InlineStatusCallout>("accountSetup.providerHint");
    EXPECT_TRUE(hint->isVisible()) << "a recognised provider explains itself";
    EXPECT_TRUE(hint->text().startsWith("Gmail requires an App Password."));
    saveShot(dialog, "account-setup-account-dark.png");
    model.performPrimaryAction();
    model.setShowsSecurityOptions(true);
    model.setSmtpUsesIncomingCredentials(false);
    saveShot(dialog, "account-setup-servers-dark.png");
    model.setSmtpPassword("x");
    model.performPrimaryAction();
    ASSERT_EQ(model.currentStep(), AccountSetupStep::verification);
    const auto rows = dialog.verifyStep()->findChildren<ui::SummaryRow*>();
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows[0]->value(), "<b>Alice</b> &amp; Co");
    EXPECT_EQ(rows[0]->valueLabel()->textFormat(), Qt::PlainText);
    saveShot(dialog, "account-setup-verify-dark.png");
    model.setValidationState(ValidationState::success());
    EXPECT_EQ(dialog.primaryButton()->text(), "Add Account");
    EXPECT_EQ(dialog.verifyStep()->statusPage(), 2);
    saveShot(dialog, "account-setup-verify-success-dark.png");

    // Painted dark, not only given a dark palette.
    const auto picture = dialog.grab().toImage();
    EXPECT_LT(QColor(picture.pixel(picture.width() / 2, 5)).lightness(), 128);
}

} // namespace
