#pragma once
#include "varek/store/Value.h"
#include <cstdint>
#include <unordered_map>

namespace varek::services {

// The state of the tracker when a request for one account began.
struct AccountConnectionGeneration {
    std::int64_t global = 0;
    std::int64_t account = 0;
    bool operator==(const AccountConnectionGeneration&) const = default;
};

// Generations that make connection work started before an account was
// disconnected fail when it resumes.
class AccountConnectionInvalidationTracker {
public:
    AccountConnectionGeneration currentGeneration(const store::Uuid& accountID) const {
        return {globalGeneration_, accountGeneration(accountID)};
    }
    bool isCurrent(const AccountConnectionGeneration& generation, const store::Uuid& accountID) const {
        return generation == currentGeneration(accountID);
    }
    void invalidate(const store::Uuid& accountID) { ++accountGenerations_[accountID]; }

private:
    std::int64_t accountGeneration(const store::Uuid& accountID) const {
        const auto found = accountGenerations_.find(accountID);
        return found == accountGenerations_.end() ? 0 : found->second;
    }
    // Nothing advances it yet; every check compares it so that one step can
    // invalidate all accounts at once.
    std::int64_t globalGeneration_ = 0;
    std::unordered_map<store::Uuid, std::int64_t> accountGenerations_;
};

} // namespace varek::services
