#pragma once
// The encryption coordination service as the application's services hand it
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

// The application's composition root makes the one instance it uses.
class EncryptionCoordinator final : public EncryptionCoordinating {
public:
};

} // namespace varek::crypto
