#include "openpgp/Signature.h"

#include "openpgp/ByteReader.h"
#include "openpgp/Error.h"

#include <algorithm>

namespace openpgp {

namespace {

std::size_t signatureMpiCount(PublicKeyAlgorithm algorithm) {
    switch (algorithm) {
    case PublicKeyAlgorithm::rsa:
    case PublicKeyAlgorithm::rsaSignOnly:
    case PublicKeyAlgorithm::rsaEncryptOnly: return 1;
    case PublicKeyAlgorithm::dsa:
    case PublicKeyAlgorithm::ecdsa:
    case PublicKeyAlgorithm::eddsaLegacy:
    case PublicKeyAlgorithm::elgamal: return 2;
    default: return 0;
    }
}

std::size_t nativeSignatureSize(PublicKeyAlgorithm algorithm) {
    switch (algorithm) {
    case PublicKeyAlgorithm::ed25519: return 64;
    case PublicKeyAlgorithm::ed448: return 114;
    default: return 0;
    }
}

std::vector<Subpacket> readSubpackets(ByteView area, const Limits& limits) {
    std::vector<Subpacket> out;
    ByteReader reader(area);
    while (!reader.atEnd()) {
        if (out.size() >= limits.maximumSubpacketCount) {
            throw Error(ErrorCode::limitExceeded, "OpenPGP signature has too many subpackets");
        }
        std::size_t length = reader.byte();
        if (length >= 192 && length < 255) {
            length = ((length - 192) << 8) + reader.byte() + 192;
        } else if (length == 255) {
            length = reader.u32();
        }
        if (length == 0) {
            malformed("OpenPGP signature subpacket has no type");
        }
        ByteView content = reader.take(length);
        Subpacket subpacket;
        subpacket.type = static_cast<SubpacketType>(content[0] & 0x7F);
        subpacket.critical = (content[0] & 0x80) != 0;
        subpacket.data.assign(content.begin() + 1, content.end());
        out.push_back(std::move(subpacket));
    }
    return out;
}

Bytes writeSubpackets(const std::vector<Subpacket>& subpackets) {
    Bytes out;
    for (const auto& subpacket : subpackets) {
        std::size_t length = subpacket.data.size() + 1;
        if (length < 192) {
            out.push_back(static_cast<std::uint8_t>(length));
        } else if (length < 8384) {
            out.push_back(static_cast<std::uint8_t>(((length - 192) >> 8) + 192));
            out.push_back(static_cast<std::uint8_t>(length - 192));
        } else {
            out.push_back(255);
            appendU32(out, static_cast<std::uint32_t>(length));
        }
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(subpacket.type) |
                                                (subpacket.critical ? 0x80 : 0)));
        out.insert(out.end(), subpacket.data.begin(), subpacket.data.end());
    }
    return out;
}

std::optional<std::uint32_t> u32Of(const Subpacket* subpacket) {
    if (subpacket == nullptr || subpacket->data.size() != 4) {
        return std::nullopt;
    }
    ByteReader reader(subpacket->data);
    return reader.u32();
}

} // namespace

Signature Signature::parse(const Packet& packet, const Limits& limits) {
    if (packet.tag != PacketTag::signature) {
        malformed("Packet is not a signature");
    }
    return parse(packet.body.view(), limits);
}

Signature Signature::parse(ByteView body, const Limits& limits) {
    Signature signature;
    ByteReader reader(body);
    signature.version = reader.byte();
    if (signature.version != 4 && signature.version != 6) {
        throw Error(ErrorCode::unsupported,
                    "Unsupported OpenPGP signature version " + std::to_string(signature.version));
    }
    signature.type = static_cast<SignatureType>(reader.byte());
    signature.publicKeyAlgorithm = static_cast<PublicKeyAlgorithm>(reader.byte());
    signature.hashAlgorithm = static_cast<HashAlgorithm>(reader.byte());
    std::size_t hashedSize = signature.version == 6 ? reader.u32() : reader.u16();
    signature.hashed = readSubpackets(reader.take(hashedSize), limits);
    std::size_t unhashedSize = signature.version == 6 ? reader.u32() : reader.u16();
    signature.unhashed = readSubpackets(reader.take(unhashedSize), limits);
    ByteView prefix = reader.take(2);
    signature.hashPrefix[0] = prefix[0];
    signature.hashPrefix[1] = prefix[1];
    if (signature.version == 6) {
        std::size_t saltSize = reader.byte();
        ByteView salt = reader.take(saltSize);
        signature.salt.assign(salt.begin(), salt.end());
    }
    if (std::size_t native = nativeSignatureSize(signature.publicKeyAlgorithm)) {
        ByteView value = reader.take(native);
        signature.fields.emplace_back(value.begin(), value.end());
    } else if (std::size_t count = signatureMpiCount(signature.publicKeyAlgorithm)) {
        for (std::size_t i = 0; i < count; ++i) {
            ByteView value = reader.mpi(limits.maximumMpiBits);
            signature.fields.emplace_back(value.begin(), value.end());
        }
    } else {
        ByteView rest = reader.rest();
        signature.fields.emplace_back(rest.begin(), rest.end());
    }
    reader.expectEnd();
    return signature;
}

Bytes Signature::serialize() const {
    Bytes out;
    out.push_back(version);
    out.push_back(static_cast<std::uint8_t>(type));
    out.push_back(static_cast<std::uint8_t>(publicKeyAlgorithm));
    out.push_back(static_cast<std::uint8_t>(hashAlgorithm));
    for (const auto* area : {&hashed, &unhashed}) {
        Bytes bytes = writeSubpackets(*area);
        if (version == 6) {
            appendU32(out, static_cast<std::uint32_t>(bytes.size()));
        } else {
            if (bytes.size() > 0xFFFF) {
                throw Error(ErrorCode::invalidArgument, "OpenPGP signature subpackets are too large");
            }
            appendU16(out, static_cast<std::uint16_t>(bytes.size()));
        }
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    out.push_back(hashPrefix[0]);
    out.push_back(hashPrefix[1]);
    if (version == 6) {
        out.push_back(static_cast<std::uint8_t>(salt.size()));
        out.insert(out.end(), salt.begin(), salt.end());
    }
    if (nativeSignatureSize(publicKeyAlgorithm) != 0 || signatureMpiCount(publicKeyAlgorithm) == 0) {
        for (const auto& field : fields) {
            out.insert(out.end(), field.begin(), field.end());
        }
    } else {
        for (const auto& field : fields) {
            appendMpi(out, field);
        }
    }
    return out;
}

Packet Signature::toPacket() const {
    Packet packet;
    packet.tag = PacketTag::signature;
    packet.body = SecureBuffer(serialize());
    return packet;
}

const Subpacket* Signature::find(SubpacketType wanted, bool hashedOnly) const {
    for (const auto& subpacket : hashed) {
        if (subpacket.type == wanted) {
            return &subpacket;
        }
    }
    if (!hashedOnly) {
        for (const auto& subpacket : unhashed) {
            if (subpacket.type == wanted) {
                return &subpacket;
            }
        }
    }
    return nullptr;
}

void Signature::set(SubpacketType wanted, Bytes data, bool critical) {
    for (auto& subpacket : hashed) {
        if (subpacket.type == wanted) {
            subpacket.data = std::move(data);
            subpacket.critical = critical;
            return;
        }
    }
    hashed.push_back({wanted, critical, std::move(data)});
}

void Signature::remove(SubpacketType wanted) {
    std::erase_if(hashed, [&](const Subpacket& subpacket) { return subpacket.type == wanted; });
    std::erase_if(unhashed, [&](const Subpacket& subpacket) { return subpacket.type == wanted; });
}

std::optional<std::uint32_t> Signature::creationTime() const { return u32Of(find(SubpacketType::creationTime)); }

std::optional<std::uint32_t> Signature::expirationTime() const {
    return u32Of(find(SubpacketType::expirationTime));
}

std::optional<std::uint32_t> Signature::keyExpirationTime() const {
    return u32Of(find(SubpacketType::keyExpirationTime));
}

std::optional<std::uint8_t> Signature::keyFlags() const {
    const Subpacket* subpacket = find(SubpacketType::keyFlags);
    if (subpacket == nullptr) {
        return std::nullopt;
    }
    return subpacket->data.empty() ? std::uint8_t{0} : subpacket->data[0];
}

std::optional<bool> Signature::primaryUserId() const {
    const Subpacket* subpacket = find(SubpacketType::primaryUserId);
    if (subpacket == nullptr || subpacket->data.size() != 1) {
        return std::nullopt;
    }
    return subpacket->data[0] != 0;
}

std::optional<Bytes> Signature::issuerKeyId() const {
    const Subpacket* subpacket = find(SubpacketType::issuerKeyId, false);
    if (subpacket != nullptr && subpacket->data.size() == 8) {
        return subpacket->data;
    }
    if (auto print = issuerFingerprint()) {
        if (print->size() == 20) {
            return Bytes(print->end() - 8, print->end());
        }
        if (print->size() == 32) {
            return Bytes(print->begin(), print->begin() + 8);
        }
    }
    return std::nullopt;
}

std::optional<Bytes> Signature::issuerFingerprint() const {
    const Subpacket* subpacket = find(SubpacketType::issuerFingerprint, false);
    if (subpacket == nullptr || subpacket->data.size() < 2) {
        return std::nullopt;
    }
    return Bytes(subpacket->data.begin() + 1, subpacket->data.end());
}

std::optional<std::pair<RevocationReason, std::string>> Signature::revocationReason() const {
    const Subpacket* subpacket = find(SubpacketType::revocationReason);
    if (subpacket == nullptr || subpacket->data.empty()) {
        return std::nullopt;
    }
    return std::make_pair(static_cast<RevocationReason>(subpacket->data[0]),
                          std::string(subpacket->data.begin() + 1, subpacket->data.end()));
}

std::optional<Signature> Signature::embeddedSignature(const Limits& limits) const {
    const Subpacket* subpacket = find(SubpacketType::embeddedSignature, false);
    if (subpacket == nullptr) {
        return std::nullopt;
    }
    return parse(ByteView(subpacket->data), limits);
}

bool Signature::isExpiredAt(std::uint32_t now) const {
    auto lifetime = expirationTime();
    if (!lifetime || *lifetime == 0) {
        return false;
    }
    std::uint64_t end = std::uint64_t{creationTime().value_or(0)} + *lifetime;
    return end <= now;
}

bool Signature::isRevocation() const noexcept {
    return type == SignatureType::keyRevocation || type == SignatureType::subkeyRevocation ||
           type == SignatureType::certificationRevocation;
}

} // namespace openpgp
