#include "varek/platform/URLLauncher.h"

#include "varek/platform/ExecutableSearch.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/close_range.h>
#include <string_view>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace varek::platform {

bool XdgOpenLauncher::open(const std::string& url) {
    // A URL that starts like an option would be read as one.
    if (url.empty() || url.front() == '-') return false;
    const std::string program = executableOnPath("xdg-open");
    if (program.empty()) return false;
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};

    // Twice forked so the opener is reaped by init and never waited for here;
    // only async-signal-safe calls run between fork and exec.
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::syscall(SYS_close_range, 3U, ~0U, 0U);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace varek::platform
