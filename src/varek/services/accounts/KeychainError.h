#pragma once
// The errors of the credential store. Failures of the keyring itself
// (locked, unavailable, refused) are platform::KeychainError; a load passes
// them on unchanged, so a locked keyring never reads as a missing secret.

#include <exception>
#include <stdexcept>

namespace varek::services {

class KeychainError : public std::runtime_error {
public:
    enum class Case { saveFailed, deleteFailed, credentialsNotFound };

    static KeychainError saveFailed(std::exception_ptr underlying);
    static KeychainError deleteFailed(std::exception_ptr underlying);
    static KeychainError credentialsNotFound();

    Case kind() const { return case_; }
    const std::exception_ptr& underlyingError() const { return underlying_; }

private:
    KeychainError(Case kind, std::string description, std::exception_ptr underlying);

    Case case_;
    std::exception_ptr underlying_;
};

} // namespace varek::services
