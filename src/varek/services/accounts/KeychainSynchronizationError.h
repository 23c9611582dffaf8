#pragma once
// The errors of the synchronised secret store.

#include <exception>
#include <stdexcept>
#include <string>

namespace varek::services {

class KeychainSynchronizationError : public std::runtime_error {
public:
    enum class Case { operationFailed, invalidSynchronizedOpenPGPKey, invalidSynchronizedSecret };

    static KeychainSynchronizationError operationFailed(std::string message, std::exception_ptr underlying,
                                                        std::exception_ptr restoration = nullptr);
    static KeychainSynchronizationError invalidSynchronizedOpenPGPKey();
    static KeychainSynchronizationError invalidSynchronizedSecret();

    Case kind() const { return case_; }
    // For operationFailed: the operation's message, what failed and what
    // failed while restoring the earlier contents (null when that worked).
    const std::string& message() const { return message_; }
    const std::exception_ptr& underlyingError() const { return underlying_; }
    const std::exception_ptr& restorationError() const { return restoration_; }

private:
    KeychainSynchronizationError(Case kind, std::string description, std::string message, std::exception_ptr underlying,
                                 std::exception_ptr restoration);

    Case case_;
    std::string message_;
    std::exception_ptr underlying_;
    std::exception_ptr restoration_;
};

// A synchronised write whose read-back is missing or holds other bytes.
class SynchronizableSecretControllerError : public std::runtime_error {
public:
    enum class Case { verificationFailed };
    SynchronizableSecretControllerError();
    Case kind() const { return Case::verificationFailed; }
};

// The operation messages that operationFailed carries.
namespace synchronizationMessage {
std::string secretNotSynchronized();
std::string secretNotRemoved();
std::string enable();
std::string disable();
} // namespace synchronizationMessage

} // namespace varek::services
