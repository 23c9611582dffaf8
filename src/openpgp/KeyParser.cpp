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
            packetCount_ = 0;
            section_ = Section::primary;
            return;
        }
        if (skipping_) {
            return;
        }
        if (!current_) {
            throw Error(ErrorCode::malformed, "The data does not start with an OpenPGP key");
        }
        if (++packetCount_ > limits_.maximumPacketsPerKey) {
            throw Error(ErrorCode::limitExceeded, "The OpenPGP key has too many packets");
        }
        Key& key = *current_;
        switch (packet.tag) {
        case PacketTag::userId:
        case PacketTag::userAttribute: {
            UserId userId;
            userId.data.assign(packet.body.data(), packet.body.data() + packet.body.size());
            userId.isAttribute = packet.tag == PacketTag::userAttribute;
            key.userIds.push_back(std::move(userId));
            section_ = Section::userId;
            return;
        }
        case PacketTag::publicSubkey:
        case PacketTag::secretSubkey: {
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
        switch (section_) {
        case Section::primary:
            if (signature->type == SignatureType::directKey) {
                key.directSignatures.push_back(std::move(*signature));
            } else if (signature->type == SignatureType::keyRevocation) {
                key.revocations.push_back(std::move(*signature));
            }
            return;
        case Section::userId: {
            UserId& userId = key.userIds.back();
            bool self = issuedBy(*signature, key.primary);
            if (isCertification(signature->type)) {
                (self ? userId.selfCertifications : userId.otherCertifications).push_back(std::move(*signature));
            } else if (signature->type == SignatureType::certificationRevocation) {
                (self ? userId.revocations : userId.otherCertifications).push_back(std::move(*signature));
            }
            return;
        }
        case Section::subkey: {
            Subkey& subkey = key.subkeys.back();
            if (signature->type == SignatureType::subkeyBinding) {
                subkey.bindings.push_back(std::move(*signature));
            } else if (signature->type == SignatureType::subkeyRevocation) {
                subkey.revocations.push_back(std::move(*signature));
            }
            return;
        }
        case Section::skippedSubkey: return;
        }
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
    std::size_t packetCount_ = 0;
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
