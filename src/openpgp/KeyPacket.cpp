#include "openpgp/KeyPacket.h"

#include "openpgp/ByteReader.h"
#include "openpgp/Cipher.h"
#include "openpgp/Error.h"
#include "openpgp/Hash.h"
#include "openpgp/KeyMaterial.h"

namespace openpgp {

namespace {

constexpr std::uint8_t usageAead = 253;
constexpr std::uint8_t usageCfbSha1 = 254;
constexpr std::uint8_t usageCfbChecksum = 255;
constexpr std::size_t sha1Size = 20;

std::size_t mpiCount(PublicKeyAlgorithm algorithm, bool secret) {
    switch (algorithm) {
    case PublicKeyAlgorithm::rsa:
    case PublicKeyAlgorithm::rsaEncryptOnly:
    case PublicKeyAlgorithm::rsaSignOnly: return secret ? 4 : 2;
    case PublicKeyAlgorithm::dsa: return secret ? 1 : 4;
    case PublicKeyAlgorithm::elgamal: return secret ? 1 : 3;
    case PublicKeyAlgorithm::ecdsa:
    case PublicKeyAlgorithm::ecdh:
    case PublicKeyAlgorithm::eddsaLegacy: return 1;
    default: return 0;
    }
}

std::string hexOf(ByteView bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

unsigned bitsOf(ByteView magnitude) {
    std::size_t skip = 0;
    while (skip < magnitude.size() && magnitude[skip] == 0) {
        ++skip;
    }
    if (skip == magnitude.size()) {
        return 0;
    }
    unsigned bits = static_cast<unsigned>((magnitude.size() - skip - 1) * 8);
    for (std::uint8_t top = magnitude[skip]; top != 0; top >>= 1) {
        ++bits;
    }
    return bits;
}

// Length of the secret fields at the start of data, checking their structure.
std::size_t secretFieldsLength(PublicKeyAlgorithm algorithm, ByteView data, const Limits& limits) {
    ByteReader reader(data);
    if (std::size_t native = nativeSecretSize(algorithm)) {
        reader.take(native);
    } else {
        std::size_t count = mpiCount(algorithm, true);
        if (count == 0) {
            throw Error(ErrorCode::unsupported, "Unsupported OpenPGP public-key algorithm " +
                                                    std::to_string(static_cast<int>(algorithm)));
        }
        for (std::size_t i = 0; i < count; ++i) {
            reader.mpi(limits.maximumMpiBits);
        }
    }
    return reader.position();
}

std::uint16_t checksum16(ByteView data) {
    std::uint32_t sum = 0;
    for (std::uint8_t byte : data) {
        sum += byte;
    }
    return static_cast<std::uint16_t>(sum);
}

std::uint8_t secretTag(const KeyPacket& key) {
    return static_cast<std::uint8_t>(0xC0 | static_cast<std::uint8_t>(key.isSubkey ? PacketTag::secretSubkey
                                                                                   : PacketTag::secretKey));
}

SecureBuffer aeadKek(const KeyPacket& key, ByteView derived) {
    std::uint8_t info[4] = {secretTag(key), key.version, static_cast<std::uint8_t>(key.protectionCipher),
                            static_cast<std::uint8_t>(key.protectionAead)};
    return hkdf(HashAlgorithm::sha256, derived, {}, ByteView(info, 4), cipherKeySize(key.protectionCipher));
}

Bytes aeadAssociatedData(const KeyPacket& key) {
    Bytes ad;
    ad.push_back(secretTag(key));
    Bytes body = key.publicBody();
    ad.insert(ad.end(), body.begin(), body.end());
    return ad;
}

} // namespace

std::size_t nativePublicSize(PublicKeyAlgorithm algorithm) noexcept {
    switch (algorithm) {
    case PublicKeyAlgorithm::x25519:
    case PublicKeyAlgorithm::ed25519: return 32;
    case PublicKeyAlgorithm::x448: return 56;
    case PublicKeyAlgorithm::ed448: return 57;
    default: return 0;
    }
}

std::size_t nativeSecretSize(PublicKeyAlgorithm algorithm) noexcept { return nativePublicSize(algorithm); }

std::vector<SecureBuffer> secretValues(const KeyPacket& key) {
    if (!key.secretAvailable()) {
        throw Error(ErrorCode::missingSecret, "The secret key is not available");
    }
    std::vector<SecureBuffer> values;
    ByteReader reader(key.secretFields.view());
    if (std::size_t native = nativeSecretSize(key.algorithm)) {
        values.emplace_back(reader.take(native));
    } else {
        for (std::size_t i = 0, n = mpiCount(key.algorithm, true); i < n; ++i) {
            values.emplace_back(reader.mpi(1u << 16));
        }
    }
    return values;
}

SecureBuffer secretFieldsFrom(PublicKeyAlgorithm algorithm, const std::vector<SecureBuffer>& values) {
    SecureBuffer out;
    if (nativeSecretSize(algorithm) != 0) {
        out.append(values.at(0));
    } else {
        for (const auto& value : values) {
            appendMpi(out, value);
        }
    }
    return out;
}

KeyProtection KeyProtection::rfc4880() {
    KeyProtection protection;
    protection.aead = false;
    protection.cipher = SymmetricAlgorithm::aes128;
    protection.s2k = StringToKey::iterated(HashAlgorithm::sha256, 224);
    return protection;
}

KeyProtection KeyProtection::rfc9580() {
    KeyProtection protection;
    protection.aead = true;
    protection.cipher = SymmetricAlgorithm::aes128;
    protection.aeadAlgorithm = AeadAlgorithm::ocb;
    protection.s2k = StringToKey::argon2(3, 4, 16);
    return protection;
}

bool KeyPacket::isGnuStub() const noexcept { return hasSecret && secretUsage != 0 && s2k.isGnuStub(); }

bool KeyPacket::secretAvailable() const noexcept { return hasSecret && !isGnuStub() && !secretFields.empty(); }

Bytes KeyPacket::publicBody() const {
    Bytes material;
    if (std::size_t native = nativePublicSize(algorithm)) {
        if (publicFields.size() != 1 || publicFields[0].size() != native) {
            throw Error(ErrorCode::invalidArgument, "Key has a public key of the wrong size");
        }
        material = publicFields[0];
    } else if (algorithm == PublicKeyAlgorithm::ecdsa || algorithm == PublicKeyAlgorithm::ecdh ||
               algorithm == PublicKeyAlgorithm::eddsaLegacy) {
        material.reserve(2 + curveOidBytes.size() + 2 + publicFields.at(0).size() + kdfParameters.size());
        material.push_back(static_cast<std::uint8_t>(curveOidBytes.size()));
        material.insert(material.end(), curveOidBytes.begin(), curveOidBytes.end());
        appendMpi(material, publicFields.at(0));
        if (algorithm == PublicKeyAlgorithm::ecdh) {
            material.push_back(static_cast<std::uint8_t>(kdfParameters.size()));
            material.insert(material.end(), kdfParameters.begin(), kdfParameters.end());
        }
    } else if (mpiCount(algorithm, false) != 0) {
        for (const auto& field : publicFields) {
            appendMpi(material, field);
        }
    } else if (!publicFields.empty()) {
        material = publicFields[0]; // unknown algorithm kept as read
    }
    Bytes body;
    body.push_back(version);
    appendU32(body, created);
    body.push_back(static_cast<std::uint8_t>(algorithm));
    if (version == 6) {
        appendU32(body, static_cast<std::uint32_t>(material.size()));
    }
    body.insert(body.end(), material.begin(), material.end());
    return body;
}

void hashKeyPacket(Hash& hash, const KeyPacket& key) {
    Bytes body = key.publicBody();
    Bytes prefix;
    if (key.version == 6) {
        prefix.push_back(0x9B);
        appendU32(prefix, static_cast<std::uint32_t>(body.size()));
    } else {
        prefix.push_back(0x99);
        appendU16(prefix, static_cast<std::uint16_t>(body.size()));
    }
    hash.update(prefix);
    hash.update(body);
}

Bytes KeyPacket::fingerprint() const {
    Hash hash(version == 6 ? HashAlgorithm::sha256 : HashAlgorithm::sha1);
    hashKeyPacket(hash, *this);
    return hash.finish();
}

Bytes KeyPacket::keyId() const {
    Bytes print = fingerprint();
    if (version == 6) {
        return Bytes(print.begin(), print.begin() + 8);
    }
    return Bytes(print.end() - 8, print.end());
}

std::string KeyPacket::fingerprintHex() const { return hexOf(fingerprint()); }

std::string KeyPacket::keyIdHex() const { return hexOf(keyId()); }

unsigned KeyPacket::bitLength() const {
    switch (algorithm) {
    case PublicKeyAlgorithm::x25519:
    case PublicKeyAlgorithm::ed25519: return 255;
    case PublicKeyAlgorithm::x448:
    case PublicKeyAlgorithm::ed448: return 448;
    case PublicKeyAlgorithm::ecdsa:
    case PublicKeyAlgorithm::ecdh:
    case PublicKeyAlgorithm::eddsaLegacy: return curveBits(curve);
    default: return publicFields.empty() ? 0 : bitsOf(publicFields[0]);
    }
}

SecureBuffer KeyPacket::secretBody() const {
    if (!hasSecret) {
        throw Error(ErrorCode::missingSecret, "The key has no secret part");
    }
    Bytes head = publicBody();
    head.push_back(secretUsage);
    SecureBuffer out;
    if (secretUsage == 0) {
        out.append(head);
        out.append(secretFields);
        if (version != 6) {
            Bytes sum;
            appendU16(sum, checksum16(secretFields));
            out.append(sum);
        }
        return out;
    }
    Bytes fields;
    if (secretUsage == usageAead || secretUsage == usageCfbSha1 || secretUsage == usageCfbChecksum) {
        fields.push_back(static_cast<std::uint8_t>(protectionCipher));
        if (secretUsage == usageAead) {
            fields.push_back(static_cast<std::uint8_t>(protectionAead));
        }
        Bytes specifier;
        s2k.write(specifier);
        if (version == 6 && secretUsage != usageCfbChecksum) {
            fields.push_back(static_cast<std::uint8_t>(specifier.size()));
        }
        fields.insert(fields.end(), specifier.begin(), specifier.end());
    }
    fields.insert(fields.end(), iv.begin(), iv.end());
    if (version == 6) {
        head.push_back(static_cast<std::uint8_t>(fields.size()));
    }
    out.append(head);
    out.append(fields);
    out.append(encryptedSecret);
    return out;
}

Packet KeyPacket::toPacket(bool withSecret) const {
    Packet packet;
    if (withSecret && hasSecret) {
        packet.tag = isSubkey ? PacketTag::secretSubkey : PacketTag::secretKey;
        packet.body = secretBody();
    } else {
        packet.tag = isSubkey ? PacketTag::publicSubkey : PacketTag::publicKey;
        packet.body = SecureBuffer(publicBody());
    }
    return packet;
}

KeyPacket KeyPacket::parse(const Packet& packet, const Limits& limits) {
    KeyPacket key;
    bool secret = packet.tag == PacketTag::secretKey || packet.tag == PacketTag::secretSubkey;
    if (!secret && packet.tag != PacketTag::publicKey && packet.tag != PacketTag::publicSubkey) {
        malformed("Packet is not a key");
    }
    key.isSubkey = packet.tag == PacketTag::secretSubkey || packet.tag == PacketTag::publicSubkey;
    ByteReader reader(packet.body.view());
    key.version = reader.byte();
    if (key.version != 4 && key.version != 6) {
        throw Error(ErrorCode::unsupported, "Unsupported OpenPGP key version " + std::to_string(key.version));
    }
    key.created = reader.u32();
    key.algorithm = static_cast<PublicKeyAlgorithm>(reader.byte());
    ByteReader material = reader;
    std::size_t materialLength = 0;
    if (key.version == 6) {
        materialLength = reader.u32();
        material = ByteReader(reader.take(materialLength));
    }
    if (std::size_t native = nativePublicSize(key.algorithm)) {
        ByteView point = material.take(native);
        key.publicFields.emplace_back(point.begin(), point.end());
    } else if (key.algorithm == PublicKeyAlgorithm::ecdsa || key.algorithm == PublicKeyAlgorithm::ecdh ||
               key.algorithm == PublicKeyAlgorithm::eddsaLegacy) {
        std::uint8_t oidSize = material.byte();
        if (oidSize == 0 || oidSize == 0xFF) {
            malformed("Invalid curve OID");
        }
        ByteView oid = material.take(oidSize);
        key.curveOidBytes.assign(oid.begin(), oid.end());
        key.curve = curveFromOid(oid);
        ByteView point = material.mpi(limits.maximumMpiBits);
        key.publicFields.emplace_back(point.begin(), point.end());
        if (key.algorithm == PublicKeyAlgorithm::ecdh) {
            std::uint8_t kdfSize = material.byte();
            ByteView kdf = material.take(kdfSize);
            key.kdfParameters.assign(kdf.begin(), kdf.end());
        }
    } else if (std::size_t count = mpiCount(key.algorithm, false)) {
        for (std::size_t i = 0; i < count; ++i) {
            ByteView value = material.mpi(limits.maximumMpiBits);
            key.publicFields.emplace_back(value.begin(), value.end());
        }
    } else if (!secret && key.version == 4) {
        ByteView rest = material.rest();
        key.publicFields.emplace_back(rest.begin(), rest.end());
    } else if (key.version == 6) {
        ByteView rest = material.rest();
        key.publicFields.emplace_back(rest.begin(), rest.end());
    } else {
        throw Error(ErrorCode::unsupported, "Unsupported OpenPGP public-key algorithm " +
                                                std::to_string(static_cast<int>(key.algorithm)));
    }
    if (key.version == 6) {
        material.expectEnd();
    } else {
        reader = material;
    }
    if (!secret) {
        reader.expectEnd();
        return key;
    }

    key.hasSecret = true;
    key.secretUsage = reader.byte();
    if (key.secretUsage == 0) {
        ByteView rest = reader.rest();
        std::size_t length = secretFieldsLength(key.algorithm, rest, limits);
        key.secretFields = SecureBuffer(rest.first(length));
        if (key.version != 6) {
            ByteReader tail(rest.subspan(length));
            std::uint16_t sum = tail.u16();
            tail.expectEnd();
            if (sum != checksum16(key.secretFields)) {
                key.secretFields.clear();
                throw Error(ErrorCode::badChecksum, "The secret key checksum does not match");
            }
        } else if (length != rest.size()) {
            malformed("OpenPGP secret key has trailing data");
        }
        return key;
    }
    if (key.version == 6) {
        if (key.secretUsage == usageCfbChecksum) {
            malformed("Version 6 keys cannot use the checksum protection");
        }
        reader.byte(); // the count of the fields that follow, which the fields themselves determine
    }
    if (key.secretUsage == usageAead || key.secretUsage == usageCfbSha1 || key.secretUsage == usageCfbChecksum) {
        key.protectionCipher = static_cast<SymmetricAlgorithm>(reader.byte());
        if (key.secretUsage == usageAead) {
            key.protectionAead = static_cast<AeadAlgorithm>(reader.byte());
        }
        if (key.version == 6) {
            std::uint8_t size = reader.byte();
            ByteReader specifier(reader.take(size));
            key.s2k = StringToKey::read(specifier, limits);
            specifier.expectEnd();
        } else {
            key.s2k = StringToKey::read(reader, limits);
        }
    } else {
        // A bare cipher octet: the old MD5 simple string-to-key form.
        key.protectionCipher = static_cast<SymmetricAlgorithm>(key.secretUsage);
        key.s2k.type = StringToKey::Type::simple;
        key.s2k.hash = HashAlgorithm::md5;
    }
    if (!key.s2k.isGnuStub()) {
        // An unknown cipher has no known IV size (0): the rest stays opaque
        // and the key is read, though it cannot be unlocked.
        std::size_t ivSize = key.secretUsage == usageAead ? aeadNonceSize(key.protectionAead)
                                                          : cipherBlockSize(key.protectionCipher);
        ByteView iv = reader.take(ivSize);
        key.iv.assign(iv.begin(), iv.end());
    }
    ByteView rest = reader.rest();
    key.encryptedSecret.assign(rest.begin(), rest.end());
    return key;
}

void KeyPacket::unlock(ByteView passphrase) {
    if (!hasSecret || secretUsage == 0 || isGnuStub() || !secretFields.empty()) {
        return;
    }
    if (secretUsage != usageAead && secretUsage != usageCfbSha1 && secretUsage != usageCfbChecksum) {
        throw Error(ErrorCode::unsupported, "Unsupported secret key protection");
    }
    std::size_t keySize = cipherKeySize(protectionCipher);
    if (keySize == 0) {
        throw Error(ErrorCode::unsupported, "Unsupported secret key cipher");
    }
    SecureBuffer derived = s2k.deriveKey(passphrase, keySize);
    SecureBuffer plain;
    if (secretUsage == usageAead) {
        SecureBuffer kek = aeadKek(*this, derived);
        Bytes ad = aeadAssociatedData(*this);
        try {
            plain = aeadOpen(protectionAead, protectionCipher, kek, iv, ad, encryptedSecret);
        } catch (const Error& error) {
            if (error.code() == ErrorCode::badChecksum) {
                throw Error(ErrorCode::wrongPassphrase, "Wrong passphrase for the secret key");
            }
            throw;
        }
    } else {
        plain = cfbDecrypt(protectionCipher, derived, iv, encryptedSecret);
        std::size_t checkSize = secretUsage == usageCfbSha1 ? sha1Size : 2;
        if (plain.size() < checkSize) {
            throw Error(ErrorCode::wrongPassphrase, "Wrong passphrase for the secret key");
        }
        ByteView body = plain.view().first(plain.size() - checkSize);
        ByteView check = plain.view().subspan(plain.size() - checkSize);
        Bytes expected;
        if (secretUsage == usageCfbSha1) {
            expected = Hash::digest(HashAlgorithm::sha1, body);
        } else {
            appendU16(expected, checksum16(body));
        }
        if (!constantTimeEqual(expected, check)) {
            throw Error(ErrorCode::wrongPassphrase, "Wrong passphrase for the secret key");
        }
        plain.resize(body.size());
    }
    std::size_t length = 0;
    try {
        length = secretFieldsLength(algorithm, plain, Limits{});
    } catch (const Error&) {
        // The weak 16-bit checksum can pass by chance; bad structure means
        // the passphrase was wrong just the same.
        throw Error(ErrorCode::wrongPassphrase, "Wrong passphrase for the secret key");
    }
    if (length != plain.size()) {
        throw Error(ErrorCode::wrongPassphrase, "Wrong passphrase for the secret key");
    }
    secretFields = std::move(plain);
}

void KeyPacket::protect(ByteView passphrase, const KeyProtection& protection) {
    if (isGnuStub()) {
        return;
    }
    if (!secretAvailable()) {
        throw Error(ErrorCode::missingSecret, "The secret key must be unlocked before it is protected");
    }
    StringToKey fresh = protection.s2k;
    SecureBuffer salt = SecureBuffer::random(fresh.salt.size());
    fresh.salt.assign(salt.data(), salt.data() + salt.size());
    std::size_t keySize = cipherKeySize(protection.cipher);
    if (keySize == 0) {
        throw Error(ErrorCode::unsupported, "Unsupported secret key cipher");
    }
    SecureBuffer derived = fresh.deriveKey(passphrase, keySize);
    protectionCipher = protection.cipher;
    s2k = fresh;
    if (protection.aead) {
        secretUsage = usageAead;
        protectionAead = protection.aeadAlgorithm;
        SecureBuffer nonce = SecureBuffer::random(aeadNonceSize(protectionAead));
        iv.assign(nonce.data(), nonce.data() + nonce.size());
        SecureBuffer kek = aeadKek(*this, derived);
        SecureBuffer sealed = aeadSeal(protectionAead, protectionCipher, kek, iv, aeadAssociatedData(*this),
                                       secretFields);
        encryptedSecret.assign(sealed.data(), sealed.data() + sealed.size());
    } else {
        secretUsage = usageCfbSha1;
        SecureBuffer nonce = SecureBuffer::random(cipherBlockSize(protectionCipher));
        iv.assign(nonce.data(), nonce.data() + nonce.size());
        SecureBuffer plain = secretFields;
        plain.append(Hash::digest(HashAlgorithm::sha1, secretFields));
        SecureBuffer sealed = cfbEncrypt(protectionCipher, derived, iv, plain);
        encryptedSecret.assign(sealed.data(), sealed.data() + sealed.size());
    }
}

void KeyPacket::removeProtection() {
    if (isGnuStub() || !hasSecret || secretUsage == 0) {
        return;
    }
    if (!secretAvailable()) {
        throw Error(ErrorCode::missingSecret, "The secret key must be unlocked before its protection is removed");
    }
    secretUsage = 0;
    protectionCipher = SymmetricAlgorithm::plaintext;
    s2k = StringToKey{};
    iv.clear();
    encryptedSecret.clear();
}

void KeyPacket::clearSecret() noexcept { secretFields.clear(); }

void KeyPacket::stripSecret() noexcept {
    secretFields.clear();
    hasSecret = false;
    secretUsage = 0;
    protectionCipher = SymmetricAlgorithm::plaintext;
    s2k = StringToKey{};
    iv.clear();
    encryptedSecret.clear();
}

} // namespace openpgp
