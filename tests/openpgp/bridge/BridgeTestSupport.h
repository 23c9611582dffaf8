#pragma once
// Calls the bridge through its C interface, as the application does, and
// hands back the parsed response.

#include "openpgp/Armor.h"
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

inline std::string b64(std::string_view bytes) { return base64Encode(view(bytes)); }

inline std::string unb64(const nlohmann::json& value) {
    const auto decoded = base64Decode(value.get<std::string>());
    return std::string(decoded.data(), decoded.data() + decoded.size());
}

// The error text of a failed response; empty when the call succeeded.
inline std::string errorOf(const nlohmann::json& response) {
    return response.value("ok", false) ? std::string() : response.value("error", std::string("<no error field>"));
}

} // namespace openpgp::bridge::testing
