#include "openpgp/bridge/BridgeError.h"
#include "openpgp/bridge/BridgeOperations.h"

namespace openpgp::bridge {

std::string libraryVersionText() { return "Varek OpenPGP 0.1"; }

Response generateOperation(Request) { throw BridgeError("pending"); }
Response inspectOperation(Request) { throw BridgeError("pending"); }
Response validatePrivateKeyOperation(Request) { throw BridgeError("pending"); }
Response generateRevocationCertificateOperation(Request) { throw BridgeError("pending"); }
Response applyRevocationCertificateOperation(Request) { throw BridgeError("pending"); }
Response revokeKeyOperation(Request) { throw BridgeError("pending"); }
Response extendExpirationOperation(Request) { throw BridgeError("pending"); }
Response rotateSubkeyOperation(Request) { throw BridgeError("pending"); }
Response addUserIDOperation(Request) { throw BridgeError("pending"); }
Response revokeUserIDOperation(Request) { throw BridgeError("pending"); }
Response changePassphraseOperation(Request) { throw BridgeError("pending"); }

} // namespace openpgp::bridge
