#include "varek/foundation/TLSCertificatePin.h"

#include "varek/foundation/ConstantTime.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

namespace varek::foundation {

namespace {

std::vector<std::uint8_t> derOf(X509* certificate) {
    unsigned char* encoded = nullptr;
    const int length = i2d_X509(certificate, &encoded);
    if (length <= 0) {
        return {};
    }
    std::vector<std::uint8_t> bytes(encoded, encoded + length);
    OPENSSL_free(encoded);
    return bytes;
}

std::vector<std::uint8_t> derOfPem(const std::vector<std::uint8_t>& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                    &BIO_free);
    if (!input) {
        return {};
    }
    std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr),
                                                            &X509_free);
    return certificate ? derOf(certificate.get()) : std::vector<std::uint8_t>{};
}

} // namespace

std::string_view rawValue(TLSCertificatePinFormat format) noexcept {
    return format == TLSCertificatePinFormat::der ? "der" : "pem";
}

std::optional<TLSCertificatePinFormat> tlsCertificatePinFormat(std::string_view raw) noexcept {
    if (raw == "der") {
        return TLSCertificatePinFormat::der;
    }
    if (raw == "pem") {
        return TLSCertificatePinFormat::pem;
    }
    return std::nullopt;
}

bool certificateMatchesPin(X509* certificate, const TLSCertificatePin& pin) {
    if (certificate == nullptr) {
        return false;
    }
    const auto presented = derOf(certificate);
    const auto pinned = pin.format == TLSCertificatePinFormat::der ? pin.data : derOfPem(pin.data);
    return !presented.empty() && constantTimeEquals(presented, pinned);
}

bool certificateMatchesAnyPin(X509* certificate, const std::vector<TLSCertificatePin>& pins) {
    return std::any_of(pins.begin(), pins.end(),
                       [&](const TLSCertificatePin& pin) { return certificateMatchesPin(certificate, pin); });
}

} // namespace varek::foundation
