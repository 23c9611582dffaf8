#pragma once

// Stateless helpers of the IMAP session.

#include <chrono>
#include <cxxabi.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

namespace ostrel::imap {

// The SASL XOAUTH2 initial client response (not base64-encoded):
// "user=" email 0x01 "auth=Bearer " token 0x01 0x01.
std::string makeXOAUTH2InitialResponse(std::string_view email, std::string_view accessToken);

// The APPEND date-time ("17-Dec-2026 01:02:03 +0530") of `date` in the
// machine's time zone; nothing when it is outside what IMAP can carry.
std::optional<std::string> makeAppendInternalDate(std::chrono::system_clock::time_point date);

// "StoreCommand<UID>": the type's name without namespaces, for time-out logs.
std::string readableTypeName(const char* mangled);
template <class Command>
std::string commandTypeName() {
    return readableTypeName(typeid(Command).name());
}

} // namespace ostrel::imap
