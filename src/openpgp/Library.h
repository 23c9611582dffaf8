#pragma once

#include <string_view>

namespace openpgp {

inline constexpr std::string_view libraryName = "Varek OpenPGP";
inline constexpr std::string_view libraryVersion = "1.0.0";

} // namespace openpgp
