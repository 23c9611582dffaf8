#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>

#include "openpgp/ByteReader.h"
#include "openpgp/Cipher.h"
#include "openpgp/Error.h"
#include "openpgp/Hash.h"
#include "openpgp/MessageHashing.h"
#include "openpgp/SessionKey.h"

namespace openpgp {

namespace {

struct OnePass {
    std::uint8_t version = 3;
    SignatureType type = SignatureType::binary;
};

// The packets of a signed message: signatures before the literal data (the
// old form) and after it (matching one-pass signatures), and the literal
// data as a span of the buffer that holds it.
struct SignedContent {
    std::vector<Signature> signatures;
    std::size_t onePassCount = 0;
    std::size_t trailingCount = 0;
    bool haveLiteral = false;
    std::uint8_t format = 'b';
    std::span<std::uint8_t> literal;
    SecureBuffer* owner = nullptr;
};

bool skippable(PacketTag tag) { return tag == PacketTag::marker || tag == PacketTag::padding; }

void readLiteral(std::span<std::uint8_t> body, SignedContent& content) {
    if (content.haveLiteral) malformed("The message holds more than one literal data packet");
    ByteReader reader(body);
    content.format = reader.byte();
    reader.take(reader.byte());
    reader.u32();
    content.haveLiteral = true;
    content.literal = body.subspan(reader.position());
}

// What a message's compressed packets have inflated to, held while the
// content is walked. One budget covers them all, side by side or nested, so
// that many small bombs cost no more than one.
struct Inflated {
    std::list<SecureBuffer> buffers;
    std::size_t budget = 0;
};

void walkContent(SecureBuffer& owner, std::span<std::uint8_t> region, std::size_t depth, SignedContent& content,
                 Inflated& inflated, const ReadOptions& options) {
    if (depth > options.limits.maximumNestingDepth) {
        throw Error(ErrorCode::limitExceeded, "The message nests too deeply");
    }
    std::size_t offset = 0;
    while (auto packet = nextPacket(region, offset)) {
        switch (packet->tag) {
        case PacketTag::compressedData: {
            if (content.haveLiteral || !content.signatures.empty() || content.onePassCount > 0) {
                malformed("Compressed data follows other packets of the message");
            }
            inflated.buffers.push_back(decompress(packet->body, inflated.budget));
            SecureBuffer& inner = inflated.buffers.back();
            inflated.budget -= inner.size();
            walkContent(inner, inner.span(), depth + 1, content, inflated, options);
            break;
        }
        case PacketTag::onePassSignature:
            if (content.haveLiteral) malformed("A one-pass signature follows the literal data");
            ++content.onePassCount;
            break;
        case PacketTag::literalData:
            readLiteral(packet->body, content);
            content.owner = &owner;
            break;
        case PacketTag::signature:
            content.signatures.push_back(Signature::parse(packet->body, options.limits));
            if (content.haveLiteral) ++content.trailingCount;
            break;
        default:
            if (!skippable(packet->tag)) malformed("Unexpected packet in the message");
        }
    }
}

// Opens a session key with the first key of the batch that can.
std::optional<SessionKey> openSessionKey(const std::vector<EncryptedSessionKey>& packets,
                                         const std::vector<Key>* keys) {
    if (keys == nullptr) return std::nullopt;
    // Only a key's own encryption keys open anything: a key flagged for
    // signing alone is never used to decrypt.
    auto tryKey = [&](const EncryptedSessionKey& packet, const Key& owner,
                      const KeyPacket& key) -> std::optional<SessionKey> {
        if (!packet.mayBeFor(key) || !owner.mayDecrypt(key)) return std::nullopt;
        return decryptSessionKey(packet, key);
    };
    for (const auto& packet : packets) {
        for (const auto& key : *keys) {
            if (auto found = tryKey(packet, key, key.primary)) return found;
            for (const auto& subkey : key.subkeys) {
                if (auto found = tryKey(packet, key, subkey.key)) return found;
            }
        }
    }
    return std::nullopt;
}

[[noreturn]] void integrityFailure() {
    throw Error(ErrorCode::badChecksum, "The encrypted message has been modified or damaged");
}

SecureBuffer decryptVersion1(ByteView body, const SessionKey& sessionKey) {
    std::size_t blockSize = cipherBlockSize(sessionKey.cipher);
    if (blockSize == 0 || cipherKeySize(sessionKey.cipher) != sessionKey.key.size()) {
        throw Error(ErrorCode::unsupported, "Unsupported message cipher");
    }
    if (body.size() < blockSize + 2 + 22) integrityFailure();
    const Bytes iv(blockSize, 0);
    SecureBuffer clear = cfbDecrypt(sessionKey.cipher, sessionKey.key, iv, body);
    // The modification detection code covers prefix, data and its own two
    // header octets; nothing of the data is looked at before it matches.
    std::size_t covered = clear.size() - 20;
    Bytes expected = Hash::digest(HashAlgorithm::sha1, clear.view().first(covered));
    bool headerOk = clear[covered - 2] == 0xD3 && clear[covered - 1] == 0x14;
    if (!constantTimeEqual(expected, clear.view().subspan(covered)) || !headerOk) {
        clear.clear();
        integrityFailure();
    }
    std::size_t start = blockSize + 2;
    std::size_t size = covered - 2 - start;
    std::memmove(clear.data(), clear.data() + start, size);
    clear.resize(size);
    return clear;
}

SecureBuffer decryptVersion2(ByteView body, const SessionKey& sessionKey) {
    ByteReader reader(body);
    reader.byte();
    auto cipher = static_cast<SymmetricAlgorithm>(reader.byte());
    auto aead = static_cast<AeadAlgorithm>(reader.byte());
    std::uint8_t chunkOctet = reader.byte();
    ByteView salt = reader.take(32);
    std::size_t keySize = cipherKeySize(cipher);
    std::size_t nonceSize = aeadNonceSize(aead);
    if (keySize == 0 || nonceSize <= 8) throw Error(ErrorCode::unsupported, "Unsupported message cipher");
    if (chunkOctet > 16) malformed("Invalid AEAD chunk size");
    if (sessionKey.key.size() != keySize) integrityFailure();
    const std::size_t chunkSize = std::size_t{1} << (chunkOctet + 6);
    constexpr std::size_t tagSize = 16;
    const std::uint8_t header[5] = {0xC0 | 18, 2, static_cast<std::uint8_t>(cipher), static_cast<std::uint8_t>(aead),
                                    chunkOctet};
    SecureBuffer derived = hkdf(HashAlgorithm::sha256, sessionKey.key, salt, ByteView(header), keySize + nonceSize - 8);
    ByteView key = derived.view().first(keySize);
    ByteView ivPart = derived.view().subspan(keySize);
    ByteView sealed = reader.rest();
    if (sealed.size() < tagSize) integrityFailure();
    ByteView chunks = sealed.first(sealed.size() - tagSize);
    ByteView finalTag = sealed.subspan(sealed.size() - tagSize);

    Bytes nonce(ivPart.begin(), ivPart.end());
    nonce.resize(nonceSize);
    auto setIndex = [&](std::uint64_t index) {
        for (int i = 0; i < 8; ++i)
            nonce[nonceSize - 1 - i] = static_cast<std::uint8_t>(index >> (8 * i));
    };
    SecureBuffer clear;
    clear.reserve(chunks.size());
    std::uint64_t index = 0;
    try {
        for (std::size_t at = 0; at < chunks.size(); ++index) {
            std::size_t take = std::min(chunkSize + tagSize, chunks.size() - at);
            if (take <= tagSize) integrityFailure();
            setIndex(index);
            clear.append(aeadOpen(aead, cipher, key, nonce, ByteView(header), chunks.subspan(at, take)));
            at += take;
        }
        Bytes finalData(header, header + 5);
        std::uint64_t total = clear.size();
        for (int i = 7; i >= 0; --i)
            finalData.push_back(static_cast<std::uint8_t>(total >> (8 * i)));
        setIndex(index);
        aeadOpen(aead, cipher, key, nonce, finalData, finalTag);
    } catch (const Error& error) {
        clear.clear();
        if (error.code() == ErrorCode::badChecksum) integrityFailure();
        throw;
    }
    return clear;
}

std::vector<SignatureCheck> checkContent(const SignedContent& content, const ReadOptions& options) {
    std::vector<SignatureCheck> checks;
    ByteView data = content.literal;
    for (const auto& signature : content.signatures) {
        bool text = signature.type == SignatureType::text;
        checks.push_back(checkSignature(signature, options.verificationKeys, options.now,
                                        [&](SignatureHasher& hasher) { hashSignedData(hasher, data, text); }));
    }
    return checks;
}

MessageContent finishContent(SignedContent& content, const ReadOptions& options, bool encrypted) {
    if (!content.haveLiteral) malformed("The message holds no literal data");
    if (content.trailingCount != content.onePassCount) malformed("One-pass signatures and signatures do not match");
    if (content.literal.size() > options.decompressionLimit) {
        throw Error(ErrorCode::limitExceeded, "The message content exceeds the size limit");
    }
    MessageContent out;
    out.wasEncrypted = encrypted;
    out.format = content.format;
    out.signatures = checkContent(content, options);
    // The content moves to the front of the buffer that holds it rather than
    // into a copy, so the plaintext exists once.
    SecureBuffer& owner = *content.owner;
    std::size_t size = content.literal.size();
    std::memmove(owner.data(), content.literal.data(), size);
    owner.resize(size);
    out.data = std::move(owner);
    return out;
}

} // namespace

std::optional<RawPacket> nextPacket(std::span<std::uint8_t> buffer, std::size_t& offset) {
    if (offset >= buffer.size()) return std::nullopt;
    ByteReader reader(ByteView(buffer).subspan(offset));
    std::uint8_t first = reader.byte();
    if ((first & 0x80) == 0) malformed("Invalid packet header");
    RawPacket packet;
    std::size_t length = 0;
    bool partial = false;
    auto newLength = [&](ByteReader& r, bool allowPartial) {
        std::uint8_t octet = r.byte();
        if (octet < 192) return std::size_t{octet};
        if (octet < 224) return ((std::size_t{octet} - 192) << 8) + r.byte() + 192;
        if (octet == 255) return std::size_t{r.u32()};
        if (!allowPartial) malformed("Invalid packet length");
        partial = true;
        return std::size_t{1} << (octet & 0x1F);
    };
    if (first & 0x40) {
        packet.tag = static_cast<PacketTag>(first & 0x3F);
        length = newLength(reader, true);
    } else {
        packet.tag = static_cast<PacketTag>((first >> 2) & 0x0F);
        switch (first & 3) {
        case 0: length = reader.byte(); break;
        case 1: length = reader.u16(); break;
        case 2: length = reader.u32(); break;
        default: length = reader.remaining(); break;
        }
    }
    std::size_t start = offset + reader.position();
    if (length > buffer.size() - start) throw Error(ErrorCode::truncated, "A packet ends early");
    std::size_t write = start + length;
    std::size_t read = write;
    while (partial) {
        partial = false;
        ByteReader next(ByteView(buffer).subspan(read));
        std::size_t chunk = newLength(next, true);
        read += next.position();
        if (chunk > buffer.size() - read) throw Error(ErrorCode::truncated, "A packet ends early");
        std::memmove(buffer.data() + write, buffer.data() + read, chunk);
        write += chunk;
        read += chunk;
    }
    packet.body = buffer.subspan(start, write - start);
    offset = read;
    return packet;
}

std::vector<Signature> signaturePackets(ByteView input, const Limits& limits) {
    SecureBuffer copy(input);
    std::vector<Signature> signatures;
    std::size_t offset = 0;
    while (auto packet = nextPacket(copy.span(), offset)) {
        if (packet->tag == PacketTag::signature) {
            signatures.push_back(Signature::parse(packet->body, limits));
        } else if (!skippable(packet->tag)) {
            malformed("Expected a signature packet");
        }
    }
    if (signatures.empty()) malformed("No signature found");
    return signatures;
}

void hashSignedData(SignatureHasher& hasher, ByteView data, bool text) {
    if (!text) {
        hasher.update(data);
        return;
    }
    constexpr std::size_t step = 1u << 16;
    SecureBuffer chunk;
    chunk.reserve(2 * step);
    bool previousCr = false;
    for (std::size_t at = 0; at < data.size(); at += step) {
        chunk.clear();
        for (std::uint8_t byte : data.subspan(at, std::min(step, data.size() - at))) {
            if (byte == '\n' && !previousCr) chunk.push_back('\r');
            chunk.push_back(byte);
            previousCr = byte == '\r';
        }
        hasher.update(chunk);
    }
}

SignatureCheck checkSignature(const Signature& signature, const std::vector<Key>* keys, std::uint32_t now,
                              const std::function<void(SignatureHasher&)>& feed) {
    SignatureCheck check{signature, nullptr, false};
    if (keys == nullptr) return check;
    auto print = signature.issuerFingerprint();
    auto id = signature.issuerKeyId();
    for (const auto& key : *keys) {
        const KeyPacket* packet = nullptr;
        if (print) packet = key.findKey(*print);
        if (packet == nullptr && id) packet = key.findKey(*id);
        if (packet == nullptr) continue;
        check.signer = &key;
        bool dataSignature = signature.type == SignatureType::binary || signature.type == SignatureType::text;
        const std::uint32_t signedAt = signature.creationTime().value_or(0);
        bool usable = dataSignature && hashFits(*packet, signature.hashAlgorithm) && !signature.isExpiredAt(now) &&
                      signedAt >= packet->created && key.maySign(*packet, signedAt, now);
        if (usable) {
            try {
                SignatureHasher hasher(signature);
                feed(hasher);
                check.verified = verifyHashed(signature, *packet, hasher);
            } catch (const Error&) {
                check.verified = false;
            }
        }
        return check;
    }
    return check;
}

MessageContent readMessage(SecureBuffer& message, const ReadOptions& options) {
    std::vector<EncryptedSessionKey> sessionKeys;
    std::size_t offset = 0;
    std::span<std::uint8_t> region = message.span();
    while (offset < region.size()) {
        auto tag = static_cast<PacketTag>(region[offset] & 0x40 ? region[offset] & 0x3F : (region[offset] >> 2) & 0x0F);
        bool encryptionPacket = tag == PacketTag::publicKeyEncryptedSessionKey ||
                                tag == PacketTag::symmetricKeyEncryptedSessionKey ||
                                tag == PacketTag::symmetricallyEncryptedData ||
                                tag == PacketTag::symmetricallyEncryptedIntegrityProtectedData;
        if (!encryptionPacket && !skippable(tag)) {
            if (options.decryptionKeys != nullptr) malformed("The data is not an encrypted OpenPGP message");
            Inflated inflated{{}, options.decompressionLimit};
            SignedContent content;
            walkContent(message, region.subspan(offset), 0, content, inflated, options);
            return finishContent(content, options, false);
        }
        auto packet = nextPacket(region, offset);
        switch (packet->tag) {
        case PacketTag::publicKeyEncryptedSessionKey:
            try {
                sessionKeys.push_back(EncryptedSessionKey::parse(packet->body, options.limits));
            } catch (const Error&) {
                // A recipient packet of a kind not understood may be for someone else.
            }
            break;
        case PacketTag::symmetricallyEncryptedData:
            throw Error(ErrorCode::badChecksum, "The message is not integrity protected");
        case PacketTag::symmetricallyEncryptedIntegrityProtectedData: {
            for (std::size_t rest = offset; auto trailing = nextPacket(region, rest);) {
                if (!skippable(trailing->tag)) malformed("Packets follow the encrypted data");
            }
            if (packet->body.empty()) throw Error(ErrorCode::truncated, "The encrypted data packet is empty");
            std::uint8_t version = packet->body[0];
            if (version != 1 && version != 2) throw Error(ErrorCode::unsupported, "Unsupported encrypted data version");
            if (sessionKeys.empty()) throw Error(ErrorCode::missingSecret, "The message has no public-key recipients");
            std::optional<SessionKey> sessionKey = openSessionKey(sessionKeys, options.decryptionKeys);
            if (!sessionKey) throw Error(ErrorCode::missingSecret, "No private key opens the message");
            SecureBuffer clear = version == 1 ? decryptVersion1(ByteView(packet->body).subspan(1), *sessionKey)
                                              : decryptVersion2(packet->body, *sessionKey);
            // The ciphertext is not needed any more; only the plaintext stays.
            message = SecureBuffer();
            Inflated inflated{{}, options.decompressionLimit};
            SignedContent content;
            walkContent(clear, clear.span(), 1, content, inflated, options);
            return finishContent(content, options, true);
        }
        default: break;
        }
    }
    throw Error(ErrorCode::malformed, "No OpenPGP message found");
}

std::vector<SignatureCheck> verifyDetached(ByteView data, ByteView signatures, const std::vector<Key>& keys,
                                           bool canonicalText, std::uint32_t now, const Limits& limits) {
    std::vector<SignatureCheck> checks;
    for (const auto& signature : signaturePackets(signatures, limits)) {
        bool text = canonicalText || signature.type == SignatureType::text;
        checks.push_back(checkSignature(signature, &keys, now,
                                        [&](SignatureHasher& hasher) { hashSignedData(hasher, data, text); }));
    }
    return checks;
}

void crlfToLf(SecureBuffer& text) {
    std::size_t write = 0;
    for (std::size_t read = 0; read < text.size(); ++read) {
        if (text[read] == '\r' && read + 1 < text.size() && text[read + 1] == '\n') continue;
        text[write++] = text[read];
    }
    text.resize(write);
}

} // namespace openpgp
