#pragma once
// Pins the kit's throw-away CA for every host, as a user who pins a private
// server does, so that the services reach the kit's servers through their
// ordinary certificate check.

#include "varek/foundation/TLSCertificatePin.h"

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace varek::testkit {

class KitPinningStore final : public foundation::TLSPinningStoring {
public:
    // `caPath`: the server's CA file (DovecotServer::caCertPath()).
    explicit KitPinningStore(const std::string& caPath) {
        std::ifstream in(caPath, std::ios::binary);
        pin_.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        pin_.format = foundation::TLSCertificatePinFormat::pem;
    }
    std::vector<foundation::TLSCertificatePin> pinnedCertificates(std::string_view) const override { return {pin_}; }

    // The CA's PEM text.
    std::string pemText() const { return std::string(pin_.data.begin(), pin_.data.end()); }

private:
    foundation::TLSCertificatePin pin_;
};

} // namespace varek::testkit
