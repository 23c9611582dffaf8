#include "varek/platform/TLSPinningStore.h"

#include "varek/foundation/Base64.h"
#include "varek/foundation/Localization.h"

#include <algorithm>
#include <cctype>

namespace varek::platform {

namespace {

using foundation::TLSCertificatePin;
using foundation::TLSCertificatePinFormat;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::vector<TLSCertificatePin> parseList(const nlohmann::json& list) {
    if (list.empty()) {
        throw TLSPinningStoreError();
    }
    std::vector<TLSCertificatePin> pins;
    for (const auto& item : list) {
        if (!item.is_string()) {
            throw TLSPinningStoreError();
        }
        auto pin = TLSPinningStore::parsePin(item.get<std::string>());
        if (!pin) {
            throw TLSPinningStoreError();
        }
        pins.push_back(std::move(*pin));
    }
    return pins;
}

} // namespace

TLSPinningStoreError::TLSPinningStoreError()
    : std::runtime_error(foundation::Localization::text("tls_pinning.error.invalid_configuration",
                                                        "The configured TLS certificate pin is invalid.")) {}

TLSPinningStore::TLSPinningStore(std::shared_ptr<const UserDefaults> defaults) : defaults_(std::move(defaults)) {}

std::optional<TLSCertificatePin> TLSPinningStore::parsePin(std::string_view text) {
    const auto pinText = trimmed(text);
    if (pinText.empty()) {
        return std::nullopt;
    }
    if (pinText.find("BEGIN CERTIFICATE") != std::string_view::npos) {
        std::string pem(pinText);
        if (pem.back() != '\n') {
            pem += '\n';
        }
        if (pem.find("END CERTIFICATE") == std::string::npos) {
            return std::nullopt;
        }
        return TLSCertificatePin{std::vector<std::uint8_t>(pem.begin(), pem.end()), TLSCertificatePinFormat::pem};
    }
    std::string joined;
    std::copy_if(pinText.begin(), pinText.end(), std::back_inserter(joined), [](char c) { return !isSpace(c); });
    const auto decoded = foundation::base64Decoded(joined);
    if (!decoded || decoded->empty()) {
        return std::nullopt;
    }
    return TLSCertificatePin{std::vector<std::uint8_t>(decoded->begin(), decoded->end()), TLSCertificatePinFormat::der};
}

std::vector<TLSCertificatePin> TLSPinningStore::pinnedCertificates(std::string_view host) const {
    std::string key(host);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::optional<nlohmann::json> table;
    try {
        table = defaults_->object(defaultsKey);
    } catch (const UserDefaultsError&) {
        throw TLSPinningStoreError();
    }
    if (!table) {
        return {};
    }
    // Something other than a table under the key is a broken configuration,
    // not an absent one.
    if (!table->is_object()) {
        throw TLSPinningStoreError();
    }
    const auto entry = table->find(key);
    if (entry == table->end()) {
        return {};
    }
    if (entry->is_string()) {
        return parseList(nlohmann::json::array({*entry}));
    }
    if (entry->is_array()) {
        return parseList(*entry);
    }
    throw TLSPinningStoreError();
}

} // namespace varek::platform
