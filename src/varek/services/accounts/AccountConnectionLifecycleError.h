#pragma once

#include <stdexcept>

namespace varek::services {

// Mail-connection work that an account change made stale: a refresh whose
// stored credentials changed meanwhile, or a request an account disconnect
// overtook.
class AccountConnectionLifecycleError : public std::runtime_error {
public:
    enum class Case { invalidated };

    explicit AccountConnectionLifecycleError(Case kind = Case::invalidated)
        : std::runtime_error("The mail connection was cancelled because the account changed."), kind_(kind) {}
    Case kind() const noexcept { return kind_; }

private:
    Case kind_;
};

} // namespace varek::services
