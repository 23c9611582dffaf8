#pragma once
// The detection of signed and encrypted structure as the application
// environment hands it out; a stateless service, its operations come with the
// encryption coordination itself.

namespace varek::crypto {

class CryptoDetectionServicing {
public:
    virtual ~CryptoDetectionServicing() = default;

protected:
    CryptoDetectionServicing() = default;
    CryptoDetectionServicing(const CryptoDetectionServicing&) = default;
    CryptoDetectionServicing& operator=(const CryptoDetectionServicing&) = default;
};

// The one instance of the process, made on first use; it lives until the
// process ends.
class CryptoDetectionService final : public CryptoDetectionServicing {
public:
    static CryptoDetectionService& shared();
};

} // namespace varek::crypto
