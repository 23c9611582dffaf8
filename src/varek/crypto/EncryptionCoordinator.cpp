#include "varek/crypto/EncryptionCoordinator.h"

namespace varek::crypto {

EncryptionCoordinator& EncryptionCoordinator::shared() {
    static auto* instance = new EncryptionCoordinator();
    return *instance;
}

} // namespace varek::crypto
