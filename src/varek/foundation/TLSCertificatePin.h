#pragma once
// A certificate that a mail server's TLS connection is pinned to, and the
// check of a pin against the certificate a handshake presents.

#include <openssl/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::foundation {

enum class TLSCertificatePinFormat { der, pem };

std::string_view rawValue(TLSCertificatePinFormat format) noexcept;
// "der" or "pem"; anything else gives none.
std::optional<TLSCertificatePinFormat> tlsCertificatePinFormat(std::string_view raw) noexcept;

struct TLSCertificatePin {
    // DER: the certificate's bytes. PEM: the UTF-8 text, ending with a line
    // feed (its block is decoded only when a certificate is checked).
    std::vector<std::uint8_t> data;
    TLSCertificatePinFormat format = TLSCertificatePinFormat::der;

    friend bool operator==(const TLSCertificatePin&, const TLSCertificatePin&) = default;
};

// The pins of one host, for the connection services. An empty list means the
// host is not pinned; a broken configuration throws, never reads as empty.
class TLSPinningStoring {
public:
    virtual ~TLSPinningStoring() = default;
    virtual std::vector<TLSCertificatePin> pinnedCertificates(std::string_view host) const = 0;
};

// Whether `certificate` (the one a handshake presents; from an asio::ssl
// verify callback, X509_STORE_CTX_get_current_cert at depth 0) is exactly the
// pinned certificate. A PEM pin that does not decode matches nothing.
bool certificateMatchesPin(X509* certificate, const TLSCertificatePin& pin);
bool certificateMatchesAnyPin(X509* certificate, const std::vector<TLSCertificatePin>& pins);

} // namespace varek::foundation
