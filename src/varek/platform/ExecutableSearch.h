#pragma once

#include <string>
#include <string_view>

namespace varek::platform {

// The full path of the program `name` in PATH's absolute folders (the
// standard folders when PATH is unset), or empty when none is executable.
// A relative or empty entry would mean the working folder and is skipped.
std::string executableOnPath(std::string_view name);

} // namespace varek::platform
