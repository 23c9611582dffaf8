#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "openpgp/Key.h"
#include "openpgp/Limits.h"
#include "openpgp/SecureBuffer.h"
#include "openpgp/Signature.h"

namespace openpgp {

// 64 MiB: the most the compressed packets of a message may inflate to, all
// together, and the largest message content this layer hands back.
inline constexpr std::size_t defaultDecompressionLimit = 64u * 1024 * 1024;

// How one signature of a message or detached signature fared.
struct SignatureCheck {
    Signature signature;
    // The verification key that made it, when one of the given keys did.
    const Key* signer = nullptr;
    bool verified = false;
};

struct MessageContent {
    SecureBuffer data;
    // The literal data packet's format octet ('b', 't' or 'u').
    std::uint8_t format = 'b';
    bool wasEncrypted = false;
    std::vector<SignatureCheck> signatures;
};

struct ReadOptions {
    // Keys whose available secrets may open the message; none for a message
    // that is only signed.
    const std::vector<Key>* decryptionKeys = nullptr;
    const std::vector<Key>* verificationKeys = nullptr;
    std::uint32_t now = 0;
    std::size_t decompressionLimit = defaultDecompressionLimit;
    Limits limits;
};

// Reads a binary OpenPGP message: encrypted (and then possibly signed and
// compressed inside) or signed. Integrity is checked over the whole
// encrypted payload before anything of it is read, so a damaged message
// yields an Error and no content at all.
// The buffer is worked on in place (packets split into chunks are joined
// where they lie) and is left empty or holding the content.
MessageContent readMessage(SecureBuffer& message, const ReadOptions& options);

// Checks detached signatures (binary signature packets) over `data`. With
// `canonicalText` the data is hashed with CR LF line endings whatever the
// signature's type says.
std::vector<SignatureCheck> verifyDetached(ByteView data, ByteView signatures, const std::vector<Key>& keys,
                                           bool canonicalText, std::uint32_t now, const Limits& limits = {});

// A cleartext-signed message taken apart: the text as signed (dash-escaping
// removed, lines joined by LF, the line break before the signature not part
// of it) and the binary signature packets.
struct CleartextMessage {
    SecureBuffer text;
    SecureBuffer signatures;
};
CleartextMessage parseCleartext(ByteView input, const Limits& limits = {});
// Checks the signatures of a cleartext-signed message over its text, with
// trailing white space of each line ignored as the framework asks.
std::vector<SignatureCheck> verifyCleartext(const CleartextMessage& message, const std::vector<Key>& keys,
                                            std::uint32_t now);

struct SigningOptions {
    const KeyPacket* signer = nullptr;
    bool text = false;
    std::uint32_t now = 0;
    HashAlgorithm hash = HashAlgorithm::sha256;
};

// A signature packet over `data`.
Bytes signDetached(ByteView data, const SigningOptions& options);
// One-pass signature, literal data and signature packets.
Bytes signInline(ByteView data, const SigningOptions& options);
// The whole cleartext-signed text, signature block included.
std::string signCleartext(ByteView text, const SigningOptions& options);

struct EncryptionOptions {
    std::vector<const KeyPacket*> recipients;
    SymmetricAlgorithm cipher = SymmetricAlgorithm::aes256;
    // Signs inside the encryption when set.
    std::optional<SigningOptions> signing;
};
// Session key packets followed by a version 1 integrity-protected data
// packet (with its modification detection code).
Bytes encryptMessage(ByteView plaintext, const EncryptionOptions& options);

// The signing key a key would sign with at `now`: the newest usable one.
const KeyPacket* signingKeyOf(const Key& key, std::uint32_t now);
// The key packet a message is encrypted to: the newest usable one.
const KeyPacket* encryptionKeyOf(const Key& key, std::uint32_t now);

// CR LF to LF, in place.
void crlfToLf(SecureBuffer& text);

} // namespace openpgp
