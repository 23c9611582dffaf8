#pragma once
// "Discover Settings" of the add-account wizard: asks the discovery service
// for the servers of the entered address and hands what it found to the
// wizard as one value, applied in one turn of the main thread. Only the
// address leaves the wizard. An answer for an address that is no longer
// entered, or for a run that was cancelled, is dropped without a word.
//
// Hosts that the network named without proof (any SRV answer, and any host
// outside the address's domain) come with a list and a text, so the wizard
// can ask the user before it signs in there. Main thread only.

// Before any Qt header: Qt's `emit` macro would break the task headers.
#include "varek/foundation/Task.h"
#include "varek/services/accounts/MailAccountDiscoveryService.h"
#include "varek/services/accounts/MailAccountDiscoveryTypes.h"

#include <QtCore/QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varek::viewmodels {

// What a discovery writes into the wizard, field by field, exactly as
// delivered (no trimming, no case change).
struct DiscoveredAccountSettings {
    std::string imapHost;
    std::string imapPort; // decimal text, as the wizard keeps ports
    bool imapUseImplicitTLS = true;
    std::string smtpHost;
    std::string smtpPort;
    bool smtpUseImplicitTLS = true;
    std::string username;
    std::string smtpUsername;
    // Whether the two user names are one once trimmed. When false, the
    // wizard starts an empty SMTP password from the account password, for
    // password sign-in only.
    bool smtpUsesIncomingCredentials = true;
    services::MailAccountDiscoveryResult::Source source = services::MailAccountDiscoveryResult::Source::builtIn;
    // The hosts (each once) the wizard must not sign in to before the user
    // confirms them, and the text that asks; empty when none.
    QStringList hostsAwaitingConfirmation;
    std::string confirmationMessage;

    // The settings of `result`, discovered for `emailAddress` (trimmed).
    static DiscoveredAccountSettings from(const services::MailAccountDiscoveryResult& result,
                                          std::string_view emailAddress);

    bool operator==(const DiscoveredAccountSettings&) const = default;
};

class AccountSetupSettingsDiscovery {
public:
    AccountSetupSettingsDiscovery(services::MailAccountDiscoveryService& service, asio::any_io_executor mainExecutor);
    // Cancels a running discovery; its answer would have gone nowhere.
    ~AccountSetupSettingsDiscovery();
    AccountSetupSettingsDiscovery(const AccountSetupSettingsDiscovery&) = delete;
    AccountSetupSettingsDiscovery& operator=(const AccountSetupSettingsDiscovery&) = delete;

    bool isDiscoveringSettings() const { return isDiscovering_; }
    const std::optional<std::string>& discoveryStatusMessage() const { return statusMessage_; }

    // The section's texts and the button's state for the address as typed.
    static std::string explanation();
    bool canDiscover(std::string_view emailAddress) const;
    std::string actionAccessibilityLabel() const;

    // Every change of the wizard's address: clears the status line; the
    // answer of a running discovery is applied only while the trimmed
    // address still equals the one it was asked for.
    void emailAddressChanged(std::string emailAddress);
    // The button, with the address as typed. Does nothing while a discovery
    // runs; an address that is not one shows the "invalid" text at once.
    void discoverSettings(std::string emailAddress);
    // Ends a running discovery at once; its answer is dropped.
    void cancel();

    // Gets the settings of an answer that is applied; the wizard writes
    // them and returns its verification to idle.
    std::function<void(const DiscoveredAccountSettings&)> apply;
    // Called on every change of the state above.
    std::function<void()> onChange;

private:
    static asio::awaitable<void> run(services::MailAccountDiscoveryService& service, std::string address,
                                     std::shared_ptr<AccountSetupSettingsDiscovery*> self, std::uint64_t runID);
    void finish(std::uint64_t runID, const std::string& requested,
                const std::optional<services::MailAccountDiscoveryResult>& result);
    void changed() const;

    services::MailAccountDiscoveryService& service_;
    asio::any_io_executor mainExecutor_;
    bool isDiscovering_ = false;
    std::optional<std::string> statusMessage_;
    std::string currentAddress_;
    std::uint64_t runID_ = 0;
    std::optional<foundation::Task<void>> task_;
    std::shared_ptr<AccountSetupSettingsDiscovery*> self_ = std::make_shared<AccountSetupSettingsDiscovery*>(this);
};

} // namespace varek::viewmodels
