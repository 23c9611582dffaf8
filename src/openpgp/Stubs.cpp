// Bodies not built yet: each throws, so callers compile and link against the
// final interface while the implementation lands piece by piece.
#include "openpgp/Certification.h"
#include "openpgp/Cipher.h"
#include "openpgp/Error.h"
#include "openpgp/Key.h"
#include "openpgp/KeyGeneration.h"
#include "openpgp/KeyPacket.h"
#include "openpgp/Signature.h"
#include "openpgp/SignatureCrypto.h"
#include "openpgp/StringToKey.h"

namespace openpgp {

namespace {
[[noreturn]] void notBuilt() { throw Error(ErrorCode::unsupported, "Not available in this build"); }
} // namespace

SecureBuffer cfbEncrypt(SymmetricAlgorithm, ByteView, ByteView, ByteView) { notBuilt(); }
SecureBuffer cfbDecrypt(SymmetricAlgorithm, ByteView, ByteView, ByteView) { notBuilt(); }
SecureBuffer aeadSeal(AeadAlgorithm, SymmetricAlgorithm, ByteView, ByteView, ByteView, ByteView) { notBuilt(); }
SecureBuffer aeadOpen(AeadAlgorithm, SymmetricAlgorithm, ByteView, ByteView, ByteView, ByteView) { notBuilt(); }
SecureBuffer hkdf(HashAlgorithm, ByteView, ByteView, ByteView, std::size_t) { notBuilt(); }

std::size_t StringToKey::iterationCount() const noexcept { return 0; }
SecureBuffer StringToKey::deriveKey(ByteView, std::size_t) const { notBuilt(); }
StringToKey StringToKey::read(ByteReader&, const Limits&) { notBuilt(); }
void StringToKey::write(Bytes&) const { notBuilt(); }
StringToKey StringToKey::iterated(HashAlgorithm, std::uint8_t) { notBuilt(); }
StringToKey StringToKey::argon2(std::uint8_t, std::uint8_t, std::uint8_t) { notBuilt(); }

KeyProtection KeyProtection::rfc4880() { notBuilt(); }
KeyProtection KeyProtection::rfc9580() { notBuilt(); }
bool KeyPacket::isGnuStub() const noexcept { return false; }
bool KeyPacket::secretAvailable() const noexcept { return false; }
Bytes KeyPacket::fingerprint() const { notBuilt(); }
Bytes KeyPacket::keyId() const { notBuilt(); }
std::string KeyPacket::fingerprintHex() const { notBuilt(); }
std::string KeyPacket::keyIdHex() const { notBuilt(); }
unsigned KeyPacket::bitLength() const { notBuilt(); }
Bytes KeyPacket::publicBody() const { notBuilt(); }
SecureBuffer KeyPacket::secretBody() const { notBuilt(); }
Packet KeyPacket::toPacket(bool) const { notBuilt(); }
KeyPacket KeyPacket::parse(const Packet&, const Limits&) { notBuilt(); }
void KeyPacket::unlock(ByteView) { notBuilt(); }
void KeyPacket::protect(ByteView, const KeyProtection&) { notBuilt(); }
void KeyPacket::removeProtection() { notBuilt(); }
void KeyPacket::clearSecret() noexcept {}
void KeyPacket::stripSecret() noexcept {}

Signature Signature::parse(ByteView, const Limits&) { notBuilt(); }
Signature Signature::parse(const Packet&, const Limits&) { notBuilt(); }
Bytes Signature::serialize() const { notBuilt(); }
Packet Signature::toPacket() const { notBuilt(); }
const Subpacket* Signature::find(SubpacketType, bool) const { notBuilt(); }
void Signature::set(SubpacketType, Bytes, bool) { notBuilt(); }
void Signature::remove(SubpacketType) { notBuilt(); }
std::optional<std::uint32_t> Signature::creationTime() const { notBuilt(); }
std::optional<std::uint32_t> Signature::expirationTime() const { notBuilt(); }
std::optional<std::uint32_t> Signature::keyExpirationTime() const { notBuilt(); }
std::optional<std::uint8_t> Signature::keyFlags() const { notBuilt(); }
std::optional<bool> Signature::primaryUserId() const { notBuilt(); }
std::optional<Bytes> Signature::issuerKeyId() const { notBuilt(); }
std::optional<Bytes> Signature::issuerFingerprint() const { notBuilt(); }
std::optional<std::pair<RevocationReason, std::string>> Signature::revocationReason() const { notBuilt(); }
std::optional<Signature> Signature::embeddedSignature(const Limits&) const { notBuilt(); }
bool Signature::isExpiredAt(std::uint32_t) const { notBuilt(); }
bool Signature::isRevocation() const noexcept { return false; }

SignatureHasher::SignatureHasher(const Signature& signature) : hash_(signature.hashAlgorithm) { notBuilt(); }
void SignatureHasher::update(ByteView) { notBuilt(); }
void SignatureHasher::updateTarget(const SignedTarget&) { notBuilt(); }
Bytes SignatureHasher::finish(const Signature&) { notBuilt(); }
Bytes signatureDigest(const Signature&, const SignedTarget&) { notBuilt(); }
void signSignature(Signature&, const KeyPacket&, const SignedTarget&, std::uint32_t) { notBuilt(); }
void signHashed(Signature&, const KeyPacket&, SignatureHasher&) { notBuilt(); }
void prepareSignature(Signature&, const KeyPacket&, std::uint32_t) { notBuilt(); }
bool verifySignature(const Signature&, const KeyPacket&, const SignedTarget&) { notBuilt(); }
bool verifyHashed(const Signature&, const KeyPacket&, SignatureHasher&) { notBuilt(); }
std::vector<Bytes> signDigest(const KeyPacket&, HashAlgorithm, ByteView) { notBuilt(); }
bool verifyDigest(const KeyPacket&, HashAlgorithm, ByteView, const std::vector<Bytes>&) { notBuilt(); }

bool Key::hasAnySecret() const noexcept { return false; }
bool Key::isLocked() const noexcept { return false; }
Key Key::publicPart() const { notBuilt(); }
void Key::clearSecrets() noexcept {}
void Key::unlock(ByteView) { notBuilt(); }
void Key::protect(ByteView, const KeyProtection&) { notBuilt(); }
void Key::removeProtection() { notBuilt(); }
const Signature* Key::latestSelfCertification(const UserId&, std::optional<std::uint32_t>) const { notBuilt(); }
bool Key::userIdIsValid(const UserId&, std::uint32_t) const { notBuilt(); }
bool Key::userIdIsRevoked(const UserId&, std::uint32_t) const { notBuilt(); }
std::vector<const UserId*> Key::validUserIds(std::uint32_t) const { notBuilt(); }
const UserId* Key::primaryUserId(std::optional<std::uint32_t>) const { notBuilt(); }
const UserId* Key::findUserId(std::string_view) const { notBuilt(); }
const Signature* Key::latestDirectKeySignature(std::optional<std::uint32_t>) const { notBuilt(); }
const Signature* Key::primarySelfSignature(std::optional<std::uint32_t>) const { notBuilt(); }
std::optional<std::uint32_t> Key::expirationTime() const { notBuilt(); }
bool Key::isRevoked(std::uint32_t) const { notBuilt(); }
bool Key::isExpired(std::uint32_t) const { notBuilt(); }
const Signature* Key::latestBinding(const Subkey&, std::optional<std::uint32_t>) const { notBuilt(); }
bool Key::subkeyIsRevoked(const Subkey&, std::uint32_t) const { notBuilt(); }
bool Key::subkeyIsValid(const Subkey&, std::uint32_t) const { notBuilt(); }
std::uint8_t Key::subkeyFlags(const Subkey&, std::uint32_t) const { notBuilt(); }
std::uint8_t Key::primaryFlags(std::uint32_t) const { notBuilt(); }
std::vector<const KeyPacket*> Key::encryptionKeys(std::uint32_t) const { notBuilt(); }
std::vector<const KeyPacket*> Key::signingKeys(std::uint32_t) const { notBuilt(); }
const KeyPacket* Key::findKey(ByteView) const { notBuilt(); }
Bytes Key::serialize(bool) const { notBuilt(); }
std::string Key::armored(bool) const { notBuilt(); }
std::vector<Key> parseKeys(ByteView, const Limits&) { notBuilt(); }
Key parseKey(ByteView, const Limits&) { notBuilt(); }

Preferences Preferences::rfc4880() { return {}; }
Preferences Preferences::rfc9580() { return {}; }
KeyPacket generateKeyPacket(KeyType, unsigned, std::uint8_t, std::uint32_t, bool) { notBuilt(); }
Key generateKey(const KeyGenerationOptions&) { notBuilt(); }

Signature selfSignatureTemplate(const Key&, SignatureType, const SignatureConfig&, std::uint8_t) { notBuilt(); }
void addUserIdCertification(Key&, std::size_t, Signature) { notBuilt(); }
void addDirectKeySignature(Key&, Signature) { notBuilt(); }
void addUserId(Key&, std::string_view, const SignatureConfig&, bool) { notBuilt(); }
void addSubkey(Key&, KeyType, unsigned, bool, const SignatureConfig&) { notBuilt(); }
Signature makeKeyRevocation(const Key&, RevocationReason, std::string_view, const SignatureConfig&) { notBuilt(); }
void revokeKey(Key&, RevocationReason, std::string_view, const SignatureConfig&) { notBuilt(); }
void revokeSubkey(Key&, std::size_t, RevocationReason, std::string_view, const SignatureConfig&) { notBuilt(); }
void revokeUserId(Key&, std::size_t, RevocationReason, std::string_view, const SignatureConfig&) { notBuilt(); }
bool verifyKeyRevocation(const Key&, const Signature&) { notBuilt(); }

} // namespace openpgp
