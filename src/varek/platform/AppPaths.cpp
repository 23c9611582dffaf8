#include "varek/platform/AppPaths.h"

#include "varek/foundation/PrivateDirectory.h"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace varek::platform {

namespace {

constexpr const char* appFolder = "varek";

std::filesystem::path home() {
    if (const char* value = std::getenv("HOME"); value != nullptr && value[0] == '/') {
        return value;
    }
    throw std::runtime_error("HOME is not set to an absolute path.");
}

// An XDG variable counts only when it holds an absolute path; the base
// directory specification says relative values are to be ignored.
std::filesystem::path xdg(const char* variable, const std::filesystem::path& fallback) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
        return value;
    }
    return fallback;
}

} // namespace

std::filesystem::path AppPaths::dataDirectory() { return xdg("XDG_DATA_HOME", home() / ".local/share") / appFolder; }

std::filesystem::path AppPaths::cacheDirectory() { return xdg("XDG_CACHE_HOME", home() / ".cache") / appFolder; }

std::filesystem::path AppPaths::configDirectory() { return xdg("XDG_CONFIG_HOME", home() / ".config") / appFolder; }

std::filesystem::path AppPaths::runtimeDirectory() {
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value != nullptr && value[0] == '/') {
        return std::filesystem::path(value) / appFolder;
    }
    return std::filesystem::temp_directory_path() / (std::string(appFolder) + "-" + std::to_string(::getuid()));
}

std::filesystem::path AppPaths::ensurePrivateDirectory(const std::filesystem::path& path) {
    return foundation::ensurePrivateDirectory(path);
}

void AppPaths::ensureAll() {
    ensurePrivateDirectory(dataDirectory());
    ensurePrivateDirectory(cacheDirectory());
    ensurePrivateDirectory(configDirectory());
    ensurePrivateDirectory(runtimeDirectory());
}

} // namespace varek::platform
