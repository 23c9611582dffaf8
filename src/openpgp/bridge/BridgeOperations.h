#pragma once
// The bridge's operations. Each takes its own copy of the request, returns a
// fresh response on success and throws BridgeError on failure; the caller
// turns that into the `ok` false response, so a failed operation never
// returns a partly filled one.

#include "openpgp/bridge/BridgeRecords.h"

#include <string>
#include <string_view>

namespace openpgp::bridge {

inline constexpr std::string_view bridgeVersion = "Varek Bridge 1.1.0";

// The OpenPGP library's name and version, as the "version" operation reports it.
std::string libraryVersionText();

// Runs the operation the request names; throws BridgeError "Unsupported
// operation %q" for any other name.
Response execute(Request request);

Response versionOperation(Request request);
Response generateOperation(Request request);
Response inspectOperation(Request request);
Response validatePrivateKeyOperation(Request request);
Response encryptOperation(Request request);
Response decryptOperation(Request request);
Response signOperation(Request request);
Response verifyOperation(Request request);
Response generateRevocationCertificateOperation(Request request);
Response applyRevocationCertificateOperation(Request request);
Response revokeKeyOperation(Request request);
Response extendExpirationOperation(Request request);
Response rotateSubkeyOperation(Request request);
Response addUserIDOperation(Request request);
Response revokeUserIDOperation(Request request);
Response changePassphraseOperation(Request request);

} // namespace openpgp::bridge
