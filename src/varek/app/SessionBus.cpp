#include "varek/app/SessionBus.h"

#include "varek/foundation/Log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace varek::app {

namespace {

// A file descriptor closed on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> unescaped(const std::string& value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            text += value[i];
            continue;
        }
        if (i + 2 >= value.size()) return std::nullopt;
        const int high = hexDigit(value[i + 1]);
        const int low = hexDigit(value[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        text += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return text;
}

void appendHex(std::string& text, char c) {
    static constexpr char digits[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    text += digits[byte >> 4];
    text += digits[byte & 15];
}

std::string escaped(const std::string& value) {
    std::string text;
    for (const char c : value) {
        if (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_/.\\*", c) != nullptr) {
            text += c;
        } else {
            text += '%';
            appendHex(text, c);
        }
    }
    return text;
}

// The socket address of a single "unix:" entry naming a path or an abstract
// name; none for anything else (several entries, other transports).
std::optional<std::pair<sockaddr_un, socklen_t>> unixSocketOf(const std::string& address) {
    if (address.rfind("unix:", 0) != 0 || address.find(';') != std::string::npos) return std::nullopt;
    std::optional<std::string> path;
    bool abstract = false;
    std::size_t start = 5;
    while (start <= address.size()) {
        const auto end = std::min(address.find(',', start), address.size());
        const auto entry = address.substr(start, end - start);
        const auto equals = entry.find('=');
        if (equals != std::string::npos) {
            const auto key = entry.substr(0, equals);
            if (key == "path" || key == "abstract") {
                path = unescaped(entry.substr(equals + 1));
                if (!path) return std::nullopt;
                abstract = key == "abstract";
            }
        }
        start = end + 1;
    }
    sockaddr_un socketAddress{};
    socketAddress.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (!path || path->empty() || path->size() + offset >= sizeof socketAddress.sun_path) return std::nullopt;
    std::memcpy(socketAddress.sun_path + offset, path->data(), path->size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path->size() +
                                               (abstract ? 0 : 1));
    return std::pair{socketAddress, length};
}

} // namespace

SessionBus::Probe SessionBus::probe(const std::string& address, std::chrono::milliseconds limit) {
    const auto target = unixSocketOf(address);
    if (!target) return Probe::unknown;
    const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) return Probe::unknown;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target->first), target->second) != 0) {
        // A full backlog: a listener that does not take its connections.
        return errno == EAGAIN ? Probe::silent : Probe::absent;
    }
    // The first words of every client: a NUL byte and a request to sign in
    // as the process's own user. Any bus answers them at once, yes or no.
    std::string hexUser;
    for (const char c : std::to_string(::getuid()))
        appendHex(hexUser, c);
    const std::string greeting = std::string(1, '\0') + "AUTH EXTERNAL " + hexUser + "\r\n";
    if (::send(socket.get(), greeting.data(), greeting.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(greeting.size()))
        return Probe::absent;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) return Probe::silent;
        pollfd readable{socket.get(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return Probe::silent;
        char answer[64];
        const auto got = ::recv(socket.get(), answer, sizeof answer, 0);
        if (got > 0) return Probe::answers;
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Closed on us: whatever is there is no bus to wait for.
        return Probe::absent;
    }
}

std::string SessionBus::standardAddress() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder =
        runtime != nullptr && *runtime != '\0' ? std::string(runtime) : "/run/user/" + std::to_string(::getuid());
    return "unix:path=" + escaped(folder + "/bus");
}

void SessionBus::settleAddress() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* given = std::getenv(addressVariable);
        std::string address = given != nullptr ? given : "";
        if (address.empty()) {
            address = standardAddress();
            ::setenv(addressVariable, address.c_str(), 1);
        }
        if (probe(address) != Probe::silent) return;
        foundation::Log::category("app")
            ->warn("The session bus at {} does not answer; this run goes without it", address);
        ::setenv(addressVariable, noBusAddress, 1);
    });
}

} // namespace varek::app
