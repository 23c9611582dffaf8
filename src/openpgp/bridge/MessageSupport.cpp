#include "openpgp/bridge/MessageSupport.h"

#include "openpgp/Armor.h"
#include "openpgp/bridge/BridgeError.h"
#include "openpgp/bridge/KeyHandling.h"

#include <algorithm>
#include <string_view>

namespace openpgp::bridge {

namespace {

constexpr std::size_t armorSearchWindow = 142;

std::string upperHex(ByteView bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (auto byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

const SignatureCheck& reported(const std::vector<SignatureCheck>& checks) {
    auto verified = std::find_if(checks.begin(), checks.end(), [](const auto& c) { return c.verified; });
    if (verified != checks.end()) return *verified;
    auto known = std::find_if(checks.rbegin(), checks.rend(), [](const auto& c) { return c.signer != nullptr; });
    if (known != checks.rend()) return *known;
    return checks.back();
}

bool isUnlockFailure(const BridgeError& error) {
    std::string_view text = error.what();
    return text == "Unable to unlock the private OpenPGP key" || text == "The private OpenPGP key requires a passphrase";
}

} // namespace

void setSignatureFields(Response& response, const std::vector<SignatureCheck>& checks) {
    if (checks.empty()) {
        response.signatureState = "notSigned";
        return;
    }
    const SignatureCheck& check = reported(checks);
    response.wasSigned = true;
    if (auto created = check.signature.creationTime()) response.signatureDate = *created;
    if (auto print = check.signature.issuerFingerprint()) {
        response.signerKeyID = upperHex(*print);
    } else if (check.signer != nullptr) {
        response.signerKeyID = check.signer->primary.fingerprintHex();
    } else if (auto id = check.signature.issuerKeyId()) {
        response.signerKeyID = upperHex(*id);
    } else {
        response.signerKeyID = std::string(16, '0');
    }
    response.signatureValid = check.verified;
    response.signatureState = check.verified ? "valid" : "invalid";
}

void dearmorIfArmored(SecureBuffer& input) {
    std::string_view head(reinterpret_cast<const char*>(input.data()), std::min(input.size(), armorSearchWindow));
    bool armored = false;
    for (std::size_t at = head.find("-----BEGIN PGP "); at != std::string_view::npos;
         at = head.find("-----BEGIN PGP ", at + 1)) {
        if (at == 0 || head[at - 1] == '\n' || head[at - 1] == '\r') {
            armored = true;
            break;
        }
    }
    if (armored) input = dearmor(input.view()).data;
}

DecryptionKeys decryptionKeys(const std::vector<WipedString>& privateKeys, const std::vector<WipedString>& passphrases) {
    if (privateKeys.empty() || privateKeys.size() > maximumRingSize) {
        throw BridgeError("Invalid number of private OpenPGP keys");
    }
    if (!passphrases.empty() && passphrases.size() != privateKeys.size()) {
        throw BridgeError("Private key and passphrase counts differ");
    }
    DecryptionKeys ring;
    ring.keys.reserve(privateKeys.size());
    try {
        for (std::size_t i = 0; i < privateKeys.size(); ++i) {
            try {
                ring.keys.push_back(unlockedPrivateKey(privateKeys[i], passphrases.empty() ? "" : passphrases[i]));
            } catch (const BridgeError& error) {
                if (!isUnlockFailure(error)) throw;
                if (!ring.unlockFailure) ring.unlockFailure = error.what();
            }
        }
    } catch (...) {
        for (auto& key : ring.keys)
            key.clearSecrets();
        throw;
    }
    if (ring.keys.empty()) throw BridgeError(*ring.unlockFailure);
    return ring;
}

} // namespace openpgp::bridge
