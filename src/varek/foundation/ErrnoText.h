#pragma once

#include <string>

namespace varek::foundation {

// The C library's message text for an error number (strerror), safe to call
// from any thread.
std::string errnoText(int number);

} // namespace varek::foundation
