#pragma once

#include <exception>

namespace varek::model {

// Whether a failed save is a conflict with another writer (a row changed or
// deleted underneath the context, or a uniqueness constraint hit by a
// concurrent insert), which goes away when the work is redone on fresh data.
// Errors wrapped with std::throw_with_nested are searched at any depth. No
// side effects; every other failure gives false.
bool isCoreDataSaveConflict(const std::exception_ptr& error);
bool isCoreDataSaveConflict(const std::exception& error);

} // namespace varek::model
