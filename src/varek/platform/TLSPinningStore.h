#pragma once
// The certificates each mail server's TLS connection is pinned to, configured
// from outside the application under the user defaults key
// "tlsPinnedCertificates": host name (lower case) -> one certificate text or
// a list of them; PEM, or DER in base64 (whitespace ignored). The
// application never writes pins.

#include "varek/foundation/TLSCertificatePin.h"
#include "varek/platform/UserDefaults.h"

#include <memory>
#include <stdexcept>

namespace varek::platform {

class TLSPinningStoreError : public std::runtime_error {
public:
    enum class Case { invalidConfiguration };
    TLSPinningStoreError();
    Case kind() const noexcept { return Case::invalidConfiguration; }
};

class TLSPinningStore final : public foundation::TLSPinningStoring {
public:
    static constexpr std::string_view defaultsKey = "tlsPinnedCertificates";

    explicit TLSPinningStore(std::shared_ptr<const UserDefaults> defaults);

    // The pins of `host` (compared in lower case, not trimmed), in stored
    // order; empty when the host has no entry. Any malformed entry, or an
    // unreadable defaults file, throws TLSPinningStoreError: a broken
    // configuration never reads as "not pinned".
    std::vector<foundation::TLSCertificatePin> pinnedCertificates(std::string_view host) const override;

    // One configured text as a pin; none when it is malformed.
    static std::optional<foundation::TLSCertificatePin> parsePin(std::string_view text);

private:
    std::shared_ptr<const UserDefaults> defaults_;
};

} // namespace varek::platform
