#pragma once

#include <exception>
#include <string>

namespace varek::viewmodels {

// What a sheet or alert shows for a failed operation: the error's own
// user-facing description, or a plain request to try again when the error
// carries none.
std::string errorDescription(std::exception_ptr error);

} // namespace varek::viewmodels
