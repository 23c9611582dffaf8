#pragma once

#include <cstdint>
#include <string>

namespace varek::foundation {

// A byte count as a file size for people, in the current locale: decimal
// units as file managers show them ("512 bytes", "12 kB", "26.2 MB",
// "1.25 GB").
std::string formatByteCount(std::int64_t bytes);

} // namespace varek::foundation
