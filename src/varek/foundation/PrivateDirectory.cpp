#include "varek/foundation/PrivateDirectory.h"

#include "varek/foundation/ErrnoText.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace varek::foundation {

namespace {

[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& why) {
    throw std::runtime_error("Refusing folder " + path.string() + ": " + why);
}

} // namespace

std::filesystem::path ensurePrivateDirectory(const std::filesystem::path& path) {
    if (path.has_parent_path() && path.parent_path() != path) {
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        refuse(path, errnoText(errno));
    }
    // Inspect the folder through a descriptor opened without following a
    // link, so what is checked is what is used.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        refuse(path, errno == ELOOP || errno == ENOTDIR ? "not a directory" : errnoText(errno));
    }
    struct stat info {};
    const int statResult = ::fstat(fd, &info);
    const int statError = errno;
    ::close(fd);
    if (statResult != 0) {
        refuse(path, errnoText(statError));
    }
    if (info.st_uid != ::geteuid()) {
        refuse(path, "owned by another user");
    }
    if ((info.st_mode & 077) != 0) {
        refuse(path, "accessible to other users");
    }
    return path;
}

} // namespace varek::foundation
