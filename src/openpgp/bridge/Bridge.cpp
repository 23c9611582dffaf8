#include "openpgp/Error.h"
#include "openpgp/bridge/BoundedDecoding.h"
#include "openpgp/bridge/BridgeError.h"
#include "openpgp/bridge/BridgeOperations.h"
#include "openpgp/bridge/VarekOpenPGPBridge.h"

#include <openssl/crypto.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace openpgp::bridge {

namespace {

constexpr std::size_t maximumRequestSize = 96 * 1024 * 1024;

using Handler = Response (*)(Request);

constexpr std::array<std::pair<std::string_view, Handler>, 16> handlers{{
    {"version", versionOperation},
    {"generate", generateOperation},
    {"inspect", inspectOperation},
    {"validatePrivateKey", validatePrivateKeyOperation},
    {"encrypt", encryptOperation},
    {"decrypt", decryptOperation},
    {"sign", signOperation},
    {"verify", verifyOperation},
    {"generateRevocationCertificate", generateRevocationCertificateOperation},
    {"applyRevocationCertificate", applyRevocationCertificateOperation},
    {"revokeKey", revokeKeyOperation},
    {"extendExpiration", extendExpirationOperation},
    {"rotateSubkey", rotateSubkeyOperation},
    {"addUserID", addUserIDOperation},
    {"revokeUserID", revokeUserIDOperation},
    {"changePassphrase", changePassphraseOperation},
}};

Response failure(std::string message) {
    Response response;
    response.error = std::move(message);
    return response;
}

Response run(const char* requestText) {
    if (requestText == nullptr) return failure("Missing request");
    // The scan stops one byte past the cap, so an unterminated or huge
    // buffer is never read further than that.
    const auto length = strnlen(requestText, maximumRequestSize + 1);
    if (length == 0 || length > maximumRequestSize) return failure("Invalid request size");
    try {
        Response response = execute(parseRequest(std::string_view(requestText, length)));
        response.ok = true;
        response.error.clear();
        return response;
    } catch (const BridgeError& error) {
        return failure(error.what());
    } catch (const Error& error) {
        // Where an operation lets the library's error pass, its sentence is
        // the message.
        return failure(error.what());
    } catch (const std::bad_alloc&) {
        return failure("Out of memory");
    } catch (const std::exception& error) {
        return failure(std::string("Internal error: ") + error.what());
    } catch (...) {
        return failure("Internal error");
    }
}

char* heapCopy(std::string_view text) {
    auto* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

// The response is written once, straight into the buffer the caller frees.
char* heapResponse(const Response& response) {
    const ResponseText text(response);
    auto* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out == nullptr) return nullptr;
    text.writeTo(out);
    out[text.size()] = '\0';
    return out;
}

} // namespace

void failWrapping(const std::string& message, const std::exception& underlying) {
    throw BridgeError(message + ": " + underlying.what());
}

Response execute(Request request) {
    for (const auto& [name, handler] : handlers) {
        if (name == request.operation) return handler(std::move(request));
    }
    throw BridgeError("Unsupported operation " + quoted(request.operation));
}

Response versionOperation(Request) {
    Response response;
    response.version = std::string(libraryVersionText()) + " / " + std::string(bridgeVersion);
    return response;
}

} // namespace openpgp::bridge

extern "C" char* VarekOpenPGPExecute(const char* request) {
    using namespace openpgp::bridge;
    try {
        return heapResponse(run(request));
    } catch (...) {
        return heapCopy(R"({"ok":false,"error":"Failed to encode response"})");
    }
}

extern "C" void VarekOpenPGPFree(char* response) {
    if (response == nullptr) return;
    OPENSSL_cleanse(response, std::strlen(response));
    std::free(response);
}
