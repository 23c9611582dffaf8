#pragma once
// The frame every change of a private key runs in: unlock, change, relock,
// answer with the changed key. A failed change never returns a partly
// changed key.

#include "openpgp/Key.h"
#include "openpgp/KeyGeneration.h"
#include "openpgp/bridge/BridgeRecords.h"

#include <functional>
#include <string_view>

namespace openpgp::bridge {

// The unlocked key of `signerKey` with `signerPassphrase`; refuses a key
// whose primary secret is missing or only a stub.
Key requiredMutablePrivateKey(const Request& request);

using KeyMutation = std::function<void(Key&, SignatureConfig&)>;

// Runs `mutation` on the unlocked key with the lifecycle configuration, then
// protects the result with the base64 `relockPassphrase` (decoded with
// `relockLabel`) when it is not empty, and answers with key, publicKey and
// privateKey.
Response mutatePrivateKey(const Request& request, const KeyMutation& mutation, std::string_view relockPassphrase,
                          std::string_view relockLabel = "passphrase");

} // namespace openpgp::bridge
