#pragma once
// The encryption coordination service as the application environment hands it
// out; its operations come with the encryption coordination itself.

namespace varek::crypto {

class EncryptionCoordinating {
public:
    virtual ~EncryptionCoordinating() = default;

protected:
    EncryptionCoordinating() = default;
    EncryptionCoordinating(const EncryptionCoordinating&) = default;
    EncryptionCoordinating& operator=(const EncryptionCoordinating&) = default;
};

// The one instance of the process, made on first use; it lives until the
// process ends.
class EncryptionCoordinator final : public EncryptionCoordinating {
public:
    static EncryptionCoordinator& shared();
};

} // namespace varek::crypto
