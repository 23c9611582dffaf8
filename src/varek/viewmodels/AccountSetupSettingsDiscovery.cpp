#include "varek/viewmodels/AccountSetupSettingsDiscovery.h"

#include "varek/foundation/EmailAddress.h"
#include "varek/foundation/Localization.h"
#include "varek/foundation/UnicodeText.h"

#include <vector>

namespace varek::viewmodels {

using foundation::Localization;
using services::DiscoveredMailSecurity;
using services::MailAccountDiscoveryResult;

namespace {

std::string statusText(MailAccountDiscoveryResult::Source source) {
    switch (source) {
    case MailAccountDiscoveryResult::Source::builtIn:
        return Localization::text("account_setup.discovery.built_in", "Reviewed provider settings applied.");
    case MailAccountDiscoveryResult::Source::httpsAutoconfig:
        return Localization::text("account_setup.discovery.autoconfig",
                                  "Provider-published settings applied. Test the connection before saving.");
    case MailAccountDiscoveryResult::Source::dnsSRV: break;
    }
    return Localization::text("account_setup.discovery.dns",
                              "DNS-published settings applied. Test the connection before saving.");
}

struct UnconfirmedHost {
    std::string host;
    bool fromDNS = false;
    bool outsideDomain = false;
};

std::string confirmationLine(const UnconfirmedHost& host, const std::string& domain) {
    if (host.fromDNS && host.outsideDomain) {
        return Localization::format("account_setup.discovery.confirm_hosts.dns_outside_domain",
                                    "%1$@ (named by DNS, outside %2$@)", {host.host, domain});
    }
    if (host.fromDNS) {
        return Localization::format("account_setup.discovery.confirm_hosts.dns", "%@ (named by DNS)", {host.host});
    }
    return Localization::format("account_setup.discovery.confirm_hosts.outside_domain", "%1$@ (outside %2$@)",
                                {host.host, domain});
}

} // namespace

DiscoveredAccountSettings DiscoveredAccountSettings::from(const MailAccountDiscoveryResult& result,
                                                          std::string_view emailAddress) {
    const auto address = foundation::trimmingWhitespaceAndNewlines(emailAddress);
    DiscoveredAccountSettings settings;
    settings.imapHost = result.incoming.hostname;
    settings.imapPort = std::to_string(result.incoming.port);
    settings.imapUseImplicitTLS = result.incoming.security == DiscoveredMailSecurity::implicitTLS;
    settings.smtpHost = result.outgoing.hostname;
    settings.smtpPort = std::to_string(result.outgoing.port);
    settings.smtpUseImplicitTLS = result.outgoing.security == DiscoveredMailSecurity::implicitTLS;
    // The service names a user for every server it returns; the address is
    // what a document without one means.
    settings.username = result.incoming.username.value_or(address);
    settings.smtpUsername = result.outgoing.username.value_or(address);
    settings.smtpUsesIncomingCredentials = foundation::trimmingWhitespaceAndNewlines(settings.username) ==
                                           foundation::trimmingWhitespaceAndNewlines(settings.smtpUsername);
    settings.source = result.source;

    std::vector<UnconfirmedHost> hosts;
    const auto mark = [&hosts](const std::string& host, bool fromDNS, bool outsideDomain) {
        if (!fromDNS && !outsideDomain) return;
        for (auto& known : hosts) {
            if (known.host == host) {
                known.fromDNS = known.fromDNS || fromDNS;
                known.outsideDomain = known.outsideDomain || outsideDomain;
                return;
            }
        }
        hosts.push_back({host, fromDNS, outsideDomain});
    };
    mark(result.incoming.hostname, result.incomingFromDNSSRV, result.incomingHostOutsideAddressDomain);
    mark(result.outgoing.hostname, result.outgoingFromDNSSRV, result.outgoingHostOutsideAddressDomain);
    if (hosts.empty()) return settings;

    const auto parsed = foundation::parseEmailAddress(address);
    const std::string domain = parsed ? parsed->domain : address;
    settings.confirmationMessage = Localization::text("account_setup.discovery.confirm_hosts",
                                                      "Confirm these servers before Varek signs in to them:");
    for (const auto& host : hosts) {
        settings.hostsAwaitingConfirmation.append(QString::fromStdString(host.host));
        settings.confirmationMessage += "\n" + confirmationLine(host, domain);
    }
    return settings;
}

AccountSetupSettingsDiscovery::AccountSetupSettingsDiscovery(services::MailAccountDiscoveryService& service,
                                                             asio::any_io_executor mainExecutor)
    : service_(service), mainExecutor_(std::move(mainExecutor)) {}

AccountSetupSettingsDiscovery::~AccountSetupSettingsDiscovery() {
    *self_ = nullptr;
    if (task_) task_->cancel();
}

std::string AccountSetupSettingsDiscovery::explanation() {
    return Localization::text("account_setup.discovery.explanation",
                              "Varek can ask your provider for its published settings. Discovery never sends your "
                              "sign-in credentials.");
}

bool AccountSetupSettingsDiscovery::canDiscover(std::string_view emailAddress) const {
    return !isDiscovering_ && foundation::parseEmailAddress(emailAddress).has_value();
}

std::string AccountSetupSettingsDiscovery::actionAccessibilityLabel() const {
    if (isDiscovering_) {
        return Localization::text("account_setup.discovery.accessibility.in_progress", "Discovering server settings");
    }
    return Localization::text("account_setup.discovery.action", "Discover Settings");
}

void AccountSetupSettingsDiscovery::emailAddressChanged(std::string emailAddress) {
    currentAddress_ = std::move(emailAddress);
    if (!statusMessage_) return;
    statusMessage_.reset();
    changed();
}

void AccountSetupSettingsDiscovery::discoverSettings(std::string emailAddress) {
    if (isDiscovering_) return;
    auto requested = foundation::trimmingWhitespaceAndNewlines(emailAddress);
    currentAddress_ = std::move(emailAddress);
    if (!foundation::parseEmailAddress(requested)) {
        statusMessage_ =
            Localization::text("account_setup.discovery.invalid_email", "Enter a valid email address first.");
        changed();
        return;
    }
    isDiscovering_ = true;
    statusMessage_.reset();
    const auto runID = ++runID_;
    task_ = foundation::spawnTask(mainExecutor_, run(service_, std::move(requested), self_, runID));
    changed();
}

void AccountSetupSettingsDiscovery::cancel() {
    if (!isDiscovering_) return;
    ++runID_;
    isDiscovering_ = false;
    if (task_) task_->cancel();
    task_.reset();
    changed();
}

asio::awaitable<void> AccountSetupSettingsDiscovery::run(services::MailAccountDiscoveryService& service,
                                                         std::string address,
                                                         std::shared_ptr<AccountSetupSettingsDiscovery*> self,
                                                         std::uint64_t runID) {
    // The service gives nothing rather than an error, a cancelled run
    // included.
    const auto result = co_await service.discover(address);
    if (*self != nullptr) (*self)->finish(runID, address, result);
}

void AccountSetupSettingsDiscovery::finish(std::uint64_t runID, const std::string& requested,
                                           const std::optional<MailAccountDiscoveryResult>& result) {
    if (runID != runID_) return;
    task_.reset();
    isDiscovering_ = false;
    if (foundation::trimmingWhitespaceAndNewlines(currentAddress_) != requested) {
        changed();
        return;
    }
    if (!result) {
        statusMessage_ =
            Localization::text("account_setup.discovery.not_found",
                               "No published settings were found. Enter the server details from your provider.");
        changed();
        return;
    }
    if (apply) apply(DiscoveredAccountSettings::from(*result, requested));
    statusMessage_ = statusText(result->source);
    changed();
}

void AccountSetupSettingsDiscovery::changed() const {
    if (onChange) onChange();
}

} // namespace varek::viewmodels
