#pragma once
// Calls the bridge through its C interface, as the application does, and
// hands back the parsed response; plus the few requests every key test makes.

#include "openpgp/Armor.h"
#include "openpgp/Key.h"
#include "openpgp/KeyGeneration.h"
#include "openpgp/bridge/VarekOpenPGPBridge.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <fstream>
#include <sstream>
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

inline bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

inline std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline std::string dataFile(const std::string& name) {
    return fileText(std::string(VAREK_SOURCE_DIR) + "/tests/openpgp/bridge/data/" + name);
}

inline nlohmann::json generate(const std::string& name = "Ada Lovelace", const std::string& email = "ada@example.org",
                               long long lifetime = 0, const std::string& passphrase = "") {
    nlohmann::json request = {{"operation", "generate"}, {"name", name}, {"email", email}};
    if (lifetime != 0) request["lifetimeSeconds"] = lifetime;
    if (!passphrase.empty()) request["signerPassphrase"] = b64(passphrase);
    return call(request);
}

// A lifecycle request on `privateKey` (base64 of the armored block, as the
// responses carry it).
inline nlohmann::json change(const std::string& operation, const std::string& privateKey,
                             nlohmann::json fields = nlohmann::json::object()) {
    fields["operation"] = operation;
    fields["signerKey"] = privateKey;
    return call(fields);
}

// The key a response carries, parsed by the library for checks the metadata
// does not show.
inline Key parsedPrivateKey(const nlohmann::json& response) { return parseKey(view(unb64(response.at("privateKey")))); }

inline std::string armoredBase64(const Key& key, bool withSecret) { return b64(key.armored(withSecret)); }

// Base64 of an armored, unprotected version 4 key made `age` seconds ago
// with the given lifetime. Its self-signatures are older than anything a
// bridge edit makes now, so no peer has to break a tie between two
// signatures of the same second; and it reaches states (expired) that the
// bridge cannot make without waiting.
inline std::string agedKey(std::uint32_t age, std::uint32_t lifetime) {
    KeyGenerationOptions options;
    options.primaryType = KeyType::eddsaLegacy;
    options.subkeyType = KeyType::ecdhCurve25519Legacy;
    options.userId = "Ada <ada@example.org>";
    options.config.time = static_cast<std::uint32_t>(std::time(nullptr)) - age;
    options.config.keyLifetime = lifetime;
    return armoredBase64(generateKey(options), true);
}

} // namespace openpgp::bridge::testing
