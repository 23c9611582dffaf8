#pragma once

#include <filesystem>
#include <string>

namespace varek::platform {

// The application's folders under the XDG base directories:
//   data     $XDG_DATA_HOME/varek    (store, sealed files)
//   cache    $XDG_CACHE_HOME/varek
//   config   $XDG_CONFIG_HOME/varek  (user defaults)
//   runtime  $XDG_RUNTIME_DIR/varek  (temporary and decrypted files, sockets)
// Every folder is created owner-only (0700). An existing folder is used only
// when it is a real directory owned by this user with no group or other
// access; anything else is refused, since decrypted mail lands in some of
// them.
class AppPaths {
public:
    static std::filesystem::path dataDirectory();
    static std::filesystem::path cacheDirectory();
    static std::filesystem::path configDirectory();
    // Private per-user folder for temporary and decrypted files; never the
    // shared /tmp itself. Without $XDG_RUNTIME_DIR it is a folder of our own
    // under the temporary directory, checked for owner and mode.
    static std::filesystem::path runtimeDirectory();

    // Creates every folder above. Throws std::runtime_error naming the folder
    // that could not be made private.
    static void ensureAll();

    // Creates `path` (and missing parents) with mode 0700, or checks an
    // existing one as described above. Throws std::runtime_error on refusal.
    static std::filesystem::path ensurePrivateDirectory(const std::filesystem::path& path);
};

} // namespace varek::platform
