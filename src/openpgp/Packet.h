#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "openpgp/Limits.h"
#include "openpgp/SecureBuffer.h"

namespace openpgp {

enum class PacketTag : std::uint8_t {
    reserved = 0,
    publicKeyEncryptedSessionKey = 1,
    signature = 2,
    symmetricKeyEncryptedSessionKey = 3,
    onePassSignature = 4,
    secretKey = 5,
    publicKey = 6,
    secretSubkey = 7,
    compressedData = 8,
    symmetricallyEncryptedData = 9,
    marker = 10,
    literalData = 11,
    trust = 12,
    userId = 13,
    publicSubkey = 14,
    userAttribute = 17,
    symmetricallyEncryptedIntegrityProtectedData = 18,
    modificationDetectionCode = 19,
    padding = 21,
};

struct Packet {
    PacketTag tag = PacketTag::reserved;
    bool oldFormat = false;
    // The body, with partial-length chunks already joined. Secret-key bodies
    // travel through here, hence the wiping buffer.
    SecureBuffer body;
};

// A pure packet parser fed bytes: feed() input as it arrives, call next()
// until it returns nothing (more input needed), and finish() at the end of
// input so that a packet cut short is an error rather than a wait.
// Every failure is an Error; nothing reads past what was fed.
class PacketParser {
public:
    explicit PacketParser(const Limits& limits = {});

    void feed(ByteView bytes);
    void finish();
    // The next whole packet, or nothing when more input is needed or the
    // input ended cleanly after finish().
    std::optional<Packet> next();
    // True after finish() once every fed byte has been returned as packets.
    bool atEnd() const noexcept;
    // Offset of the first byte not yet consumed, for error reports.
    std::size_t offset() const noexcept { return consumed_; }

private:
    Limits limits_;
    SecureBuffer pending_;
    std::size_t position_ = 0;
    std::size_t consumed_ = 0;
    bool finished_ = false;
};

// All packets of a complete binary input.
std::vector<Packet> parsePackets(ByteView input, const Limits& limits = {});

// Appends one packet in the new format with a definite length.
void writePacket(Bytes& out, PacketTag tag, ByteView body);
void writePacket(SecureBuffer& out, PacketTag tag, ByteView body);
// Appends one packet in the new format with partial body lengths, as
// messages of unknown length are written; chunkSize must be a power of two
// between 512 and 2^30.
void writePartialPacket(Bytes& out, PacketTag tag, ByteView body, std::size_t chunkSize = 1u << 16);
// The new-format length octets for a definite length.
void writeLength(Bytes& out, std::size_t length);

} // namespace openpgp
