#pragma once
// The detection of signed and encrypted structure as the application's
// services hand it out; a stateless service, its operations come with the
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

// The application's composition root makes the one instance it uses.
class CryptoDetectionService final : public CryptoDetectionServicing {
public:
};

} // namespace varek::crypto
