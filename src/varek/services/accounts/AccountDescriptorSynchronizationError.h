#pragma once

#include <exception>
#include <string>

namespace varek::services {

// Failures around the synchronised account descriptors. what() is the
// user-facing text, in the language active when the error was made.
class AccountDescriptorSynchronizationError : public std::exception {
public:
    enum class Case { rollbackFailed, invalidDescriptor, accountAlreadyExists, credentialsUnavailable };

    explicit AccountDescriptorSynchronizationError(Case kind);
    // Saving an account failed after its descriptor was published, and the
    // earlier descriptor could not be put back either.
    static AccountDescriptorSynchronizationError rollbackFailed(std::exception_ptr failure,
                                                                std::exception_ptr rollbackFailure);

    Case kind() const noexcept { return case_; }
    const std::exception_ptr& failure() const noexcept { return failure_; }
    const std::exception_ptr& rollbackFailure() const noexcept { return rollbackFailure_; }

    const char* what() const noexcept override { return what_.c_str(); }

private:
    Case case_;
    std::exception_ptr failure_;
    std::exception_ptr rollbackFailure_;
    std::string what_;
};

} // namespace varek::services
