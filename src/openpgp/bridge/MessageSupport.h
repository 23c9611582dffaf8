#pragma once
// What the message operations share: the signature fields of an answer, the
// armor-or-binary choice for input, and the decryption key batch.

#include "openpgp/Key.h"
#include "openpgp/Message.h"
#include "openpgp/bridge/BridgeRecords.h"

#include <optional>
#include <string>
#include <vector>

namespace openpgp::bridge {

// The largest detached signature a request may carry.
inline constexpr std::size_t maximumSignatureBytes = 16 * 1024 * 1024;

// Reports one of the signatures through `signatureState` and its companions:
// the first that verified, else the last made by a verification key, else
// the last of all; "notSigned" when there is none.
void setSignatureFields(Response& response, const std::vector<SignatureCheck>& checks);

// Input counts as armored when an armor header line begins within its first
// 142 bytes; armored input is replaced by its binary content.
void dearmorIfArmored(SecureBuffer& input);

// The private keys of a decryption, unlocked where their passphrase opens
// them. A key that does not unlock is left out rather than failing the
// batch, since another key may open the message; the first such failure is
// kept for when none does.
struct DecryptionKeys {
    std::vector<Key> keys;
    std::optional<std::string> unlockFailure;
};
DecryptionKeys decryptionKeys(const std::vector<WipedString>& privateKeys, const std::vector<WipedString>& passphrases);

} // namespace openpgp::bridge
