#include "varek/services/accounts/HostNameRules.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <vector>

namespace varek::services {

namespace {

std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

bool isHostNameLabel(std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
        return false;
    }
    return std::all_of(label.begin(), label.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

} // namespace

bool isHostName(std::string_view name) {
    const auto labels = splitKeepingEmpty(name, '.');
    return std::all_of(labels.begin(), labels.end(), isHostNameLabel);
}

bool endsInNumericLabel(std::string_view name) {
    const auto last = name.substr(name.rfind('.') + 1);
    return std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isDottedIPv4(std::string_view text) {
    const auto parts = splitKeepingEmpty(text, '.');
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
               if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) {
                   return false;
               }
               int value = 0;
               for (char c : part) {
                   if (c < '0' || c > '9') {
                       return false;
                   }
                   value = value * 10 + (c - '0');
               }
               return value <= 255;
           });
}

bool isIPv6Literal(const std::string& text) {
    std::array<unsigned char, 16> address{};
    return inet_pton(AF_INET6, text.c_str(), address.data()) == 1;
}

} // namespace varek::services
