#include "varek/crypto/CryptoDetectionService.h"

namespace varek::crypto {

CryptoDetectionService& CryptoDetectionService::shared() {
    static auto* instance = new CryptoDetectionService();
    return *instance;
}

} // namespace varek::crypto
