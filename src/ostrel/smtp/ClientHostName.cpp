#include "ostrel/smtp/ClientHostName.h"

#include "ostrel/text/Unicode.h"

#include <array>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel::smtp {

namespace {

constexpr std::string_view fallbackHostName = "localhost.local";

bool qualifies(const ifaddrs& entry) {
    if (entry.ifa_addr == nullptr || entry.ifa_name == nullptr) {
        return false;
    }
    const auto family = entry.ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) {
        return false;
    }
    const std::string_view name(entry.ifa_name);
    return name.starts_with("en") || name.starts_with("wl") || name.starts_with("eth");
}

} // namespace

std::optional<std::string> firstInterfaceAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::optional<std::string> result;
    for (auto* entry = list; entry != nullptr && !result; entry = entry->ifa_next) {
        if (!qualifies(*entry)) {
            continue;
        }
        std::array<char, 1025> host{};
        const socklen_t length = entry->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (getnameinfo(entry->ifa_addr, length, host.data(), host.size(), nullptr, 0, NI_NUMERICHOST) != 0) {
            continue;
        }
        const std::string text(host.data());
        if (text::isValidUTF8(text)) {
            result = text;
        }
    }
    freeifaddrs(list);
    return result;
}

std::string defaultClientHostName() {
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) == 0 && name[0] != '\0') {
        return std::string(name.data());
    }
    if (auto address = firstInterfaceAddress()) {
        if (address->find(':') != std::string::npos) {
            // A link-local address names its zone ("%eth0"), which has no
            // place in an address literal.
            return "[IPv6:" + address->substr(0, address->find('%')) + "]";
        }
        return "[" + *address + "]";
    }
    return std::string(fallbackHostName);
}

} // namespace ostrel::smtp
