#include "openpgp/bridge/BoundedDecoding.h"
#include "openpgp/bridge/BridgeError.h"
#include "openpgp/bridge/BridgeRecords.h"

#include "BridgeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace openpgp::bridge;
using namespace openpgp::bridge::testing;
using nlohmann::json;

namespace {

constexpr std::size_t requestCap = 100'663'296;

// A version request padded with an unknown key to exactly `size` bytes.
std::string paddedVersionRequest(std::size_t size) {
    const std::string head = R"({"operation":"version","padding":")";
    const std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

} // namespace

TEST(BridgeWireTests, VersionNamesTheLibraryAndTheBridge) {
    const auto response = call(json{{"operation", "version"}});
    ASSERT_EQ(errorOf(response), "");
    const auto version = response.at("version").get<std::string>();
    EXPECT_TRUE(version.ends_with(" / Varek Bridge 1.1.0")) << version;
    EXPECT_GT(version.size(), std::strlen(" / Varek Bridge 1.1.0"));
}

TEST(BridgeWireTests, EntryChecksAnswerWithTheirMessages) {
    char* response = VarekOpenPGPExecute(nullptr);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(json::parse(response), (json{{"ok", false}, {"error", "Missing request"}}));
    VarekOpenPGPFree(response);
    VarekOpenPGPFree(nullptr);

    EXPECT_EQ(errorOf(callText(std::string())), "Invalid request size");
    EXPECT_EQ(errorOf(callText(R"({"operation":)")).rfind("Invalid request: ", 0), 0u);
    EXPECT_EQ(errorOf(callText("[]")).rfind("Invalid request: ", 0), 0u);
}

TEST(BridgeWireTests, RequestSizeCapIsInclusive) {
    EXPECT_EQ(errorOf(callText(paddedVersionRequest(requestCap))), "");
    EXPECT_EQ(errorOf(callText(paddedVersionRequest(requestCap + 1))), "Invalid request size");
}

TEST(BridgeWireTests, OperationNamesAreComparedExactlyAndQuotedInTheError) {
    EXPECT_EQ(errorOf(call(json{{"operation", "Version"}})), R"(Unsupported operation "Version")");
    EXPECT_EQ(errorOf(call(json::object())), R"(Unsupported operation "")");
    EXPECT_EQ(errorOf(call(json{{"operation", "a\"b\n\x01"}})), R"(Unsupported operation "a\"b\n\x01")");
}

TEST(BridgeWireTests, WrongTypesAndOutOfRangeNumbersInvalidateTheWholeRequest) {
    const json bad[] = {
        {{"operation", "version"}, {"lifetimeSeconds", 3'000'000'000LL}},
        {{"operation", "version"}, {"lifetimeSeconds", -3'000'000'000LL}},
        {{"operation", "version"}, {"lifetimeSeconds", 1.5}},
        {{"operation", "version"}, {"armor", "yes"}},
        {{"operation", "version"}, {"keys", "abcd"}},
        {{"operation", "version"}, {"keys", {"abcd", 1}}},
        {{"operation", 7}},
    };
    for (const auto& request : bad) {
        EXPECT_EQ(errorOf(call(request)).rfind("Invalid request: ", 0), 0u) << request.dump();
    }
}

TEST(BridgeWireTests, UnknownKeysAndNullsAreIgnored) {
    const auto response = callText(R"({"operation":"version","future":{"x":[1,2]},"armor":null,"lifetimeSeconds":-5})");
    EXPECT_EQ(errorOf(response), "");
}

TEST(BridgeWireTests, StandardStringEscapesAreRead) {
    EXPECT_EQ(errorOf(callText(R"({"operation":"\u0076ersion"})")), "");
}

TEST(BridgeWireTests, RequestReaderKeepsJSONMeaning) {
    const auto request =
        parseRequest(R"( { "name" : "A\u00e9\ud83d\ude00\ud800x\"\\\/\t", "name2": {"a":[1,-0.5e3,true,null,"x"]},
        "lifetimeSeconds": -2147483648, "reasonCode": -9223372036854775808, "operation": "a", "operation": "b",
        "keys": ["k1", "k2"], "armor": true, "textMode": null } )");
    EXPECT_EQ(request.name, "A\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBDx\"\\/\t");
    EXPECT_EQ(request.lifetimeSeconds, -2147483647 - 1);
    EXPECT_EQ(request.reasonCode, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(request.operation, "b");
    EXPECT_EQ(request.keys.size(), 2u);
    EXPECT_TRUE(request.armor);
    EXPECT_FALSE(request.textMode);
    EXPECT_EQ(parseRequest(R"({"lifetimeSeconds":2147483647,"reasonCode":9223372036854775807})").reasonCode,
              std::numeric_limits<std::int64_t>::max());

    const char* invalid[] = {
        R"({"lifetimeSeconds":2147483648})",
        R"({"reasonCode":9223372036854775808})",
        R"({"reasonCode":-9223372036854775809})",
        R"({"lifetimeSeconds":1e3})",
        R"({"lifetimeSeconds":"5"})",
        R"({"operation":"a"} x)",
        R"({"operation":"a",})",
        R"({"operation":"a\q"})",
        R"({"operation":"tab	inside"})",
        R"({"operation":"\u12"})",
        R"({"x":01})",
        R"({"x":tru})",
        R"({"x":[1,]})",
        "{\"operation\":\"a",
        "",
    };
    for (const char* text : invalid) {
        try {
            parseRequest(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const BridgeError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with("Invalid request: ")) << text;
        }
    }
    // Unknown keys may nest, but not without bound.
    EXPECT_THROW(parseRequest("{\"x\":" + std::string(600, '[') + std::string(600, ']') + "}"), BridgeError);
    EXPECT_NO_THROW(parseRequest("{\"x\":" + std::string(100, '[') + std::string(100, ']') + "}"));
}

// A large field is copied in runs between escapes; writers that escape the
// base64 slash, or any character, must still give the same text.
TEST(BridgeWireTests, LargeFieldsKeepTheirEscapes) {
    std::string bytes(300'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7919 >> 3);
    const std::string text = b64(bytes);
    std::string escaped;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '/')
            escaped += "\\/";
        else if (i % 1000 == 0)
            escaped += "\\u00" + std::string(1, "0123456789abcdef"[text[i] >> 4]) + "0123456789abcdef"[text[i] & 15];
        else
            escaped += text[i];
    }
    ASSERT_NE(escaped.size(), text.size());
    const std::string request = R"({"data":")" + escaped + R"(","operation":"x"})";
    const Request read = parseRequest(request);
    EXPECT_EQ(std::string_view(read.data), text);
    EXPECT_EQ(read.operation, "x");

    // Runs are scanned in words: a stop at every place within one is seen.
    for (std::size_t k = 0; k < 17; ++k) {
        const std::string plain(40, 'A');
        EXPECT_EQ(std::string_view(
                      parseRequest(R"({"data":")" + plain.substr(0, k) + "\\u0042" + plain.substr(k) + R"("})").data),
                  plain.substr(0, k) + "B" + plain.substr(k))
            << k;
        EXPECT_THROW(parseRequest(R"({"data":")" + plain.substr(0, k) + "\x1f" + plain.substr(k) + R"("})"),
                     BridgeError)
            << k;
        EXPECT_EQ(std::string_view(parseRequest(R"({"data":")" + plain.substr(0, k) + R"("})").data),
                  plain.substr(0, k));
    }

    // A control character far into a run is still refused, at its place.
    std::string broken = R"({"data":")" + text + R"("})";
    const std::size_t at = 9 + 250'000;
    broken[at] = '\x01';
    try {
        parseRequest(broken);
        ADD_FAILURE() << "accepted a control character";
    } catch (const BridgeError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Invalid request: control character in a string at offset " + std::to_string(at + 1));
    }
}

TEST(BridgeWireTests, FailedResponseCarriesOnlyOkAndError) {
    const auto response = call(json{{"operation", "inspect"}, {"keys", json::array()}});
    EXPECT_FALSE(response.at("ok").get<bool>());
    EXPECT_EQ(response.size(), 2u) << response.dump();
}

TEST(BridgeWireTests, BoundedDecodingHonoursLimitsAndLabels) {
    const std::size_t limit = 16384;
    const std::string exact = b64(std::string(limit, 'p'));
    ASSERT_EQ(exact.size(), 21848u);
    EXPECT_EQ(decodeBounded(exact, limit, "passphrase").size(), limit);

    auto failure = [&](const std::string& text) {
        try {
            decodeBounded(text, limit, "passphrase");
        } catch (const BridgeError& error) {
            return std::string(error.what());
        }
        return std::string("<accepted>");
    };
    // 21,848 characters that decode to 16,385 and 16,386 bytes.
    EXPECT_EQ(failure(b64(std::string(limit + 1, 'p'))), "passphrase exceeds the size limit");
    EXPECT_EQ(failure(b64(std::string(limit + 2, 'p'))), "passphrase exceeds the size limit");
    // Too long is refused before decoding, so even non-base64 text says so.
    EXPECT_EQ(failure(std::string(21849, '!')), "passphrase exceeds the size limit");
    EXPECT_EQ(failure(""), "Missing passphrase");
    for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9v\n", "Zm9 v", "Zm9-", "=Zm9", "Zg==Zg=="}) {
        EXPECT_EQ(failure(bad), "Invalid passphrase encoding") << bad;
    }
    EXPECT_EQ(decodeBounded("Zm9vYmE=", 5, "x").size(), 5u);
}

TEST(BridgeWireTests, DecodingErrorsOfKeyFieldsCarryTheirLabel) {
    EXPECT_EQ(errorOf(call(json{{"operation", "inspect"}, {"keys", {"not base64!"}}})), "Invalid key encoding");
    EXPECT_EQ(errorOf(call(json{{"operation", "inspect"}, {"keys", {""}}})), "Missing key");
}

TEST(BridgeWireTests, ResponseEncodingLeavesOutEmptyFields) {
    Response response;
    response.ok = true;
    EXPECT_EQ(std::string(encodeResponse(response)), R"({"ok":true})");

    response.key = KeyMetadata{};
    response.key->userIDs = {"Unknown"};
    const auto encoded = json::parse(std::string(encodeResponse(response)));
    EXPECT_FALSE(encoded.at("key").contains("keyIdentifiers"));
    EXPECT_FALSE(encoded.at("key").contains("expiresAt"));
    EXPECT_EQ(encoded.at("key").size(), 13u) << encoded.dump();

    response.error = "quote \" backslash \\ bell \a";
    response.privateKey = "cHJpdmF0ZQ==";
    response.data = "ZGF0YQ==";
    response.signatureDate = 7;
    const auto full = json::parse(std::string(encodeResponse(response)));
    EXPECT_EQ(full.at("error"), "quote \" backslash \\ bell \a");
    EXPECT_EQ(full.at("privateKey"), "cHJpdmF0ZQ==");
    EXPECT_EQ(full.at("data"), "ZGF0YQ==");
    EXPECT_EQ(full.at("signatureDate"), 7);
    EXPECT_EQ(full.at("key").at("userIDs"), json({"Unknown"}));
    // Bytes given as such come out as the same base64 field.
    response.data.clear();
    response.binaryData = openpgp::SecureBuffer{'d', 'a', 't', 'a', 0xFF};
    EXPECT_EQ(json::parse(std::string(encodeResponse(response))).at("data"), "ZGF0Yf8=");
    response = Response{};
    response.key = KeyMetadata{};

    // A user ID that is not UTF-8 must not cost the whole response.
    response.key->userIDs = {"bad \xff byte"};
    EXPECT_EQ(json::parse(std::string(encodeResponse(response))).at("key").at("userIDs")[0], "bad \xEF\xBF\xBD byte");
}

TEST(BridgeWireTests, WipedBuffersAreZeroedInPlace) {
    WipedString secret("correct horse battery staple");
    const char* storage = secret.data();
    const auto capacity = secret.capacity();
    clearBytes(secret);
    EXPECT_TRUE(secret.empty());
    for (std::size_t i = 0; i < capacity; ++i)
        ASSERT_EQ(storage[i], '\0');
}
