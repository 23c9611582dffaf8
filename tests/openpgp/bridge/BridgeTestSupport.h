#pragma once
// Calls the bridge through its C interface, as the application does, and
// hands back the parsed response.

#include "openpgp/bridge/BoundedDecoding.h"
#include "openpgp/bridge/VarekOpenPGPBridge.h"

#include <nlohmann/json.hpp>

#include <string>

namespace openpgp::bridge::testing {

inline nlohmann::json callText(const std::string& requestText) {
    char* response = VarekOpenPGPExecute(requestText.c_str());
    if (response == nullptr) return nullptr;
    auto parsed = nlohmann::json::parse(response);
    VarekOpenPGPFree(response);
    return parsed;
}

inline nlohmann::json call(const nlohmann::json& request) { return callText(request.dump()); }

inline std::string b64(std::string_view bytes) { return base64Encoded(bytes); }

inline std::string unb64(const nlohmann::json& value) {
    auto decoded = decodeBounded(value.get<std::string>(), 64 * 1024 * 1024, "test value");
    return std::string(decoded.view());
}

// The error text of a failed response; empty when the call succeeded.
inline std::string errorOf(const nlohmann::json& response) {
    return response.value("ok", false) ? std::string() : response.value("error", std::string("<no error field>"));
}

} // namespace openpgp::bridge::testing
