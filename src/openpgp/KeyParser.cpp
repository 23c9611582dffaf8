#include "openpgp/Key.h"

#include "openpgp/Armor.h"
#include "openpgp/Error.h"
#include "openpgp/Packet.h"

namespace openpgp {

namespace {

constexpr std::uint8_t firstNonCriticalTag = 40;

bool isPrimaryPacket(PacketTag tag) { return tag == PacketTag::publicKey || tag == PacketTag::secretKey; }

bool isCertification(SignatureType type) {
    auto value = static_cast<std::uint8_t>(type);
    return value >= 0x10 && value <= 0x13;
}

bool issuedBy(const Signature& signature, const KeyPacket& key) {
    if (auto print = signature.issuerFingerprint()) {
        return *print == key.fingerprint();
    }
    if (auto id = signature.issuerKeyId()) {
        return *id == key.keyId();
    }
    // No issuer named: only the signature itself can tell, so keep it as ours.
    return true;
}

// A signature that cannot be read is dropped; it could never verify, and a
// keyring from the wild carries such leftovers. Limits still apply.
std::optional<Signature> readSignature(const Packet& packet, const Limits& limits) {
    try {
        return Signature::parse(packet, limits);
    } catch (const Error& error) {
        if (error.code() == ErrorCode::limitExceeded) {
            throw;
        }
        return std::nullopt;
    }
}

// An estimate of the heap a parsed part takes: the objects and every
// allocation they own, each with an allocator's header.
std::size_t allocation(std::size_t bytes) { return bytes == 0 ? 0 : bytes + 16; }

std::size_t memoryOf(const Signature& signature) {
    std::size_t total = sizeof(Signature) + allocation(signature.salt.size());
    for (const auto* area : {&signature.hashed, &signature.unhashed}) {
        total += allocation(area->size() * sizeof(Subpacket));
        for (const auto& subpacket : *area) {
            total += allocation(subpacket.data.size());
        }
    }
    total += allocation(signature.fields.size() * sizeof(Bytes));
    for (const auto& field : signature.fields) {
        total += allocation(field.size());
    }
    return total;
}

// A key packet keeps its fields parsed and, for a secret key, its stored
// form as well: twice the body bounds it.
std::size_t memoryOf(const Packet& keyPacket) { return sizeof(Subkey) + 2 * allocation(keyPacket.body.size()); }

class KeyBuilder {
public:
    explicit KeyBuilder(const Limits& limits) : limits_(limits) {}

    void add(Packet&& packet) {
        switch (packet.tag) {
        case PacketTag::trust:
        case PacketTag::marker:
        case PacketTag::padding: return;
        default: break;
        }
        if (isPrimaryPacket(packet.tag)) {
            finishKey();
            if (keys_.size() >= limits_.maximumKeyCount) {
                throw Error(ErrorCode::limitExceeded, "The keyring holds too many keys");
            }
            try {
                current_.emplace();
                current_->primary = KeyPacket::parse(packet, limits_);
                skipping_ = false;
            } catch (const Error& error) {
                if (error.code() != ErrorCode::unsupported) {
                    throw;
                }
                // An old or unknown key version: skip the key, keep the ring.
                current_.reset();
                skipping_ = true;
                lastError_ = error.what();
            }
            ownMemory_ = 0;
            certificationMemory_ = 0;
            chargeOwn(memoryOf(packet));
            section_ = Section::primary;
            return;
        }
        if (skipping_) {
            return;
        }
        if (!current_) {
            throw Error(ErrorCode::malformed, "The data does not start with an OpenPGP key");
        }
        Key& key = *current_;
        switch (packet.tag) {
        case PacketTag::userId:
        case PacketTag::userAttribute: {
            chargeOwn(sizeof(UserId) + allocation(packet.body.size()));
            UserId userId;
            userId.data.assign(packet.body.data(), packet.body.data() + packet.body.size());
            userId.isAttribute = packet.tag == PacketTag::userAttribute;
            key.userIds.push_back(std::move(userId));
            section_ = Section::userId;
            return;
        }
        case PacketTag::publicSubkey:
        case PacketTag::secretSubkey: {
            chargeOwn(memoryOf(packet));
            try {
                Subkey subkey;
                subkey.key = KeyPacket::parse(packet, limits_);
                key.subkeys.push_back(std::move(subkey));
                section_ = Section::subkey;
            } catch (const Error& error) {
                if (error.code() != ErrorCode::unsupported) {
                    throw;
                }
                section_ = Section::skippedSubkey;
            }
            return;
        }
        case PacketTag::signature: addSignature(key, packet); return;
        default:
            // Tags from 40 up are non-critical by definition and skipped;
            // any other packet has no place in a key.
            if (static_cast<std::uint8_t>(packet.tag) >= firstNonCriticalTag) {
                return;
            }
            throw Error(ErrorCode::malformed, "Unexpected packet inside an OpenPGP key");
        }
    }

    std::vector<Key> finish() {
        finishKey();
        if (keys_.empty()) {
            throw Error(lastError_.empty() ? ErrorCode::malformed : ErrorCode::unsupported,
                        lastError_.empty() ? "No OpenPGP key found" : lastError_);
        }
        return std::move(keys_);
    }

private:
    enum class Section { primary, userId, subkey, skippedSubkey };

    void addSignature(Key& key, const Packet& packet) {
        auto signature = readSignature(packet, limits_);
        if (!signature) {
            return;
        }
        std::vector<Signature>* list = nullptr;
        switch (section_) {
        case Section::primary:
            if (signature->type == SignatureType::directKey) {
                list = &key.directSignatures;
            } else if (signature->type == SignatureType::keyRevocation) {
                list = &key.revocations;
            }
            break;
        case Section::userId: {
            UserId& userId = key.userIds.back();
            bool certification = isCertification(signature->type);
            if (!certification && signature->type != SignatureType::certificationRevocation) {
                return;
            }
            if (!issuedBy(*signature, key.primary)) {
                // Past its share of memory a certification by someone else
                // is dropped, never the key refused.
                std::size_t cost = memoryOf(*signature);
                if (cost > limits_.maximumCertificationMemory - certificationMemory_) {
                    return;
                }
                certificationMemory_ += cost;
                userId.otherCertifications.push_back(std::move(*signature));
                return;
            }
            list = certification ? &userId.selfCertifications : &userId.revocations;
            break;
        }
        case Section::subkey: {
            Subkey& subkey = key.subkeys.back();
            if (signature->type == SignatureType::subkeyBinding) {
                list = &subkey.bindings;
            } else if (signature->type == SignatureType::subkeyRevocation) {
                list = &subkey.revocations;
            }
            break;
        }
        case Section::skippedSubkey: break;
        }
        if (list != nullptr) {
            chargeOwn(memoryOf(*signature));
            list->push_back(std::move(*signature));
        }
    }

    void chargeOwn(std::size_t cost) {
        if (cost > limits_.maximumKeyMemory - ownMemory_) {
            throw Error(ErrorCode::limitExceeded, "The OpenPGP key is too large");
        }
        ownMemory_ += cost;
    }

    void finishKey() {
        if (current_) {
            keys_.push_back(std::move(*current_));
            current_.reset();
        }
    }

    Limits limits_;
    std::vector<Key> keys_;
    std::optional<Key> current_;
    Section section_ = Section::primary;
    std::size_t ownMemory_ = 0;
    std::size_t certificationMemory_ = 0;
    bool skipping_ = false;
    std::string lastError_;
};

} // namespace

std::vector<Key> parseKeys(ByteView input, const Limits& limits) {
    if (input.size() > limits.maximumInputSize) {
        throw Error(ErrorCode::limitExceeded, "OpenPGP input exceeds the size limit");
    }
    SecureBuffer dearmored;
    if (looksArmored(input)) {
        ArmorBlock block = dearmor(input, limits);
        if (block.type != armorPublicKey && block.type != armorPrivateKey) {
            throw Error(ErrorCode::malformed, "The armored block is not an OpenPGP key");
        }
        dearmored = std::move(block.data);
        input = dearmored.view();
    }
    PacketParser parser(limits);
    parser.feed(input);
    parser.finish();
    KeyBuilder builder(limits);
    while (auto packet = parser.next()) {
        builder.add(std::move(*packet));
    }
    return builder.finish();
}

Key parseKey(ByteView input, const Limits& limits) {
    std::vector<Key> keys = parseKeys(input, limits);
    if (keys.size() != 1) {
        for (auto& key : keys) {
            key.clearSecrets();
        }
        throw Error(ErrorCode::malformed, "Expected one OpenPGP key, found " + std::to_string(keys.size()));
    }
    return std::move(keys.front());
}

} // namespace openpgp
