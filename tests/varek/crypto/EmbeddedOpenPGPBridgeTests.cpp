#include "varek/crypto/EmbeddedOpenPGPBridge.h"

#include "varek/crypto/OpenPGPEngineError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>

using namespace varek::crypto;
using Bridge = EmbeddedOpenPGPBridge;
using nlohmann::json;

namespace {

// A scripted bridge: answers with `answer` (or null), remembers the request
// and counts releases.
struct Script {
    static inline const char* answer = nullptr;
    static inline std::string lastRequest;
    static inline int calls = 0;
    static inline int releases = 0;

    static char* execute(const char* request) {
        ++calls;
        lastRequest = request;
        if (answer == nullptr) return nullptr;
        return strdup(answer);
    }
    static void release(char* response) {
        ++releases;
        std::free(response);
    }
    static Bridge::CInterface bridge() { return {execute, release}; }
    static void reset(const char* next) {
        answer = next;
        lastRequest.clear();
        calls = releases = 0;
    }
};

OpenPGPEngineError thrownBy(const char* answer, const Bridge::Request& request = Bridge::Request("version")) {
    Script::reset(answer);
    try {
        Bridge::execute(request, Script::bridge());
    } catch (const OpenPGPEngineError& error) {
        return error;
    }
    ADD_FAILURE() << "no error for " << (answer ? answer : "null");
    return OpenPGPEngineError::operationFailed("");
}

} // namespace

TEST(EmbeddedOpenPGPBridgeTests, RealBridgeAnswersVersion) {
    const auto response = Bridge::execute(Bridge::Request("version"));
    EXPECT_TRUE(response.ok);
    ASSERT_TRUE(response.version);
    EXPECT_TRUE(response.version->ends_with("Varek Bridge 1.1.0"));
}

TEST(EmbeddedOpenPGPBridgeTests, RealBridgeFailureBecomesOperationFailed) {
    try {
        Bridge::execute(Bridge::Request("Version"));
        FAIL();
    } catch (const OpenPGPEngineError& error) {
        EXPECT_EQ(error.errorCase(), OpenPGPEngineError::Case::operationFailed);
        EXPECT_EQ(error.description(), R"(Unsupported operation "Version")");
    }
}

TEST(EmbeddedOpenPGPBridgeTests, AbsentFieldsAreLeftOutOfTheRequest) {
    Script::reset(R"({"ok":true})");
    Bridge::Request request("generate");
    request.name = "Ada";
    request.lifetimeSeconds = 0;
    Bridge::execute(request, Script::bridge());
    EXPECT_EQ(json::parse(Script::lastRequest),
              (json{{"operation", "generate"}, {"name", "Ada"}, {"lifetimeSeconds", 0}}));
}

TEST(EmbeddedOpenPGPBridgeTests, UnreadableOrRefusingAnswersMapToEngineErrors) {
    using Case = OpenPGPEngineError::Case;
    struct Row {
        const char* answer;
        Case expected;
        const char* description;
        int releases;
    };
    const Row rows[] = {
        {nullptr, Case::malformedResponse, "The OpenPGP engine returned an invalid response.", 0},
        {"not json", Case::malformedResponse, "The OpenPGP engine returned an invalid response.", 1},
        {R"({"error":"x"})", Case::malformedResponse, "The OpenPGP engine returned an invalid response.", 1},
        {R"({"ok":true,"key":{"fingerprint":"AB"}})", Case::malformedResponse,
         "The OpenPGP engine returned an invalid response.", 1},
        {R"({"ok":false})", Case::operationFailed, "OpenPGP operation failed.", 1},
        {R"({"ok":false,"error":"Inspect requires exactly one key"})", Case::operationFailed,
         "Inspect requires exactly one key", 1},
    };
    for (const auto& row : rows) {
        const auto error = thrownBy(row.answer);
        EXPECT_EQ(error.errorCase(), row.expected) << (row.answer ? row.answer : "null");
        EXPECT_EQ(error.description(), row.description);
        EXPECT_EQ(Script::releases, row.releases) << (row.answer ? row.answer : "null");
    }
}

TEST(EmbeddedOpenPGPBridgeTests, OversizedRequestNeverReachesTheBridge) {
    Bridge::Request request("encrypt");
    request.data = std::string(Bridge::maximumRequestSize, 'A');
    const auto error = thrownBy(R"({"ok":true})", request);
    EXPECT_EQ(error.description(), "OpenPGP request exceeds the size limit.");
    EXPECT_EQ(Script::calls, 0);
}

TEST(EmbeddedOpenPGPBridgeTests, KeyMetadataRoundTripsAndNeedsItsRequiredFields) {
    const json stored = {
        {"fingerprint", "AB"}, {"keyID", "CD"},           {"userIDs", {"A <a@b>"}}, {"algorithm", "EdDSA"},
        {"keySize", 255},      {"createdAt", 1700000000}, {"hasSecretKey", true},   {"isLocked", false},
        {"isRevoked", false},  {"isExpired", false},      {"canEncrypt", true},     {"canSign", true},
        {"packetVersion", 4},
    };
    const auto key = stored.get<Bridge::KeyMetadata>();
    EXPECT_FALSE(key.keyIdentifiers);
    EXPECT_FALSE(key.expiresAt);
    EXPECT_EQ(json(key), stored);
    for (const auto& [name, value] : stored.items()) {
        auto missing = stored;
        missing.erase(name);
        EXPECT_THROW(missing.get<Bridge::KeyMetadata>(), json::exception) << name;
    }
}
