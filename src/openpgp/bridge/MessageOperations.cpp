#include "openpgp/bridge/BridgeError.h"
#include "openpgp/bridge/BridgeOperations.h"

namespace openpgp::bridge {

namespace {

// The message operations come with the library's message layer; until then
// they refuse plainly instead of pretending to work.
[[noreturn]] void notBuilt(std::string_view operation) {
    throw BridgeError("The OpenPGP operation \"" + std::string(operation) + "\" is not available in this build");
}

} // namespace

Response encryptOperation(Request) { notBuilt("encrypt"); }
Response decryptOperation(Request) { notBuilt("decrypt"); }
Response signOperation(Request) { notBuilt("sign"); }
Response verifyOperation(Request) { notBuilt("verify"); }

} // namespace openpgp::bridge
