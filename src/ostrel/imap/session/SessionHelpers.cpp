#include "ostrel/imap/session/SessionHelpers.h"

#include <cstdlib>
#include <ctime>

namespace ostrel::imap {

std::string makeXOAUTH2InitialResponse(std::string_view email, std::string_view accessToken) {
    std::string bytes;
    bytes.reserve(email.size() + accessToken.size() + 32);
    bytes.append("user=").append(email).push_back('\x01');
    bytes.append("auth=Bearer ").append(accessToken);
    bytes.append("\x01\x01");
    return bytes;
}

std::optional<std::string> makeAppendInternalDate(std::chrono::system_clock::time_point date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return std::nullopt;
    const long year = local.tm_year + 1900L;
    const long offsetMinutes = local.tm_gmtoff / 60; // truncates toward zero
    if (year < 1 || year > 65535 || offsetMinutes < -1440 || offsetMinutes > 1440) return std::nullopt;
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const long absolute = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%02d-%s-%04ld %02d:%02d:%02d %c%02ld%02ld", local.tm_mday, months[local.tm_mon],
                  year, local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), offsetMinutes < 0 ? '-' : '+',
                  absolute / 60, absolute % 60);
    return std::string(text);
}

std::string readableTypeName(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                          &std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    for (std::string_view prefix : {"ostrel::imap::"}) {
        for (auto at = name.find(prefix); at != std::string::npos; at = name.find(prefix))
            name.erase(at, prefix.size());
    }
    return name;
}

} // namespace ostrel::imap
