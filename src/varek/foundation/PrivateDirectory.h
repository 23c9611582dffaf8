#pragma once

#include <filesystem>

namespace varek::foundation {

// Creates `path` (and missing parents) with mode 0700, or checks an existing
// one: it is used only when it is a real directory (not a link) owned by this
// user with no group or other access, since decrypted mail lands in such
// folders. Throws std::runtime_error naming the folder on refusal.
std::filesystem::path ensurePrivateDirectory(const std::filesystem::path& path);

} // namespace varek::foundation
