#include "varek/platform/AppPaths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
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

[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& why) {
    throw std::runtime_error("Refusing folder " + path.string() + ": " + why);
}

} // namespace

std::filesystem::path AppPaths::dataDirectory() {
    return xdg("XDG_DATA_HOME", home() / ".local/share") / appFolder;
}

std::filesystem::path AppPaths::cacheDirectory() { return xdg("XDG_CACHE_HOME", home() / ".cache") / appFolder; }

std::filesystem::path AppPaths::configDirectory() { return xdg("XDG_CONFIG_HOME", home() / ".config") / appFolder; }

std::filesystem::path AppPaths::runtimeDirectory() {
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value != nullptr && value[0] == '/') {
        return std::filesystem::path(value) / appFolder;
    }
    return std::filesystem::temp_directory_path() / (std::string(appFolder) + "-" + std::to_string(::getuid()));
}

std::filesystem::path AppPaths::ensurePrivateDirectory(const std::filesystem::path& path) {
    if (path.has_parent_path() && path.parent_path() != path) {
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        refuse(path, std::strerror(errno));
    }
    // Inspect the folder through a descriptor opened without following a
    // link, so what is checked is what is used.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        refuse(path, errno == ELOOP || errno == ENOTDIR ? "not a directory" : std::strerror(errno));
    }
    struct stat info {};
    const int statResult = ::fstat(fd, &info);
    ::close(fd);
    if (statResult != 0) {
        refuse(path, std::strerror(errno));
    }
    if (info.st_uid != ::geteuid()) {
        refuse(path, "owned by another user");
    }
    if ((info.st_mode & 077) != 0) {
        refuse(path, "accessible to other users");
    }
    return path;
}

void AppPaths::ensureAll() {
    ensurePrivateDirectory(dataDirectory());
    ensurePrivateDirectory(cacheDirectory());
    ensurePrivateDirectory(configDirectory());
    ensurePrivateDirectory(runtimeDirectory());
}

} // namespace varek::platform
