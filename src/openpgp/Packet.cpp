#include "openpgp/Packet.h"

#include "openpgp/Error.h"

#include <string>

namespace openpgp {

namespace {

constexpr std::uint8_t aeadEncryptedDataTag = 20;

bool allowsPartialLength(PacketTag tag) {
    switch (tag) {
    case PacketTag::compressedData:
    case PacketTag::symmetricallyEncryptedData:
    case PacketTag::literalData:
    case PacketTag::symmetricallyEncryptedIntegrityProtectedData: return true;
    default: return static_cast<std::uint8_t>(tag) == aeadEncryptedDataTag;
    }
}

void checkLimit(std::size_t length, const Limits& limits) {
    if (length > limits.maximumPacketLength) {
        throw Error(ErrorCode::limitExceeded, "OpenPGP packet exceeds the size limit");
    }
}

// One length field of the new format. Returns false when more bytes are needed.
struct NewLength {
    std::size_t length = 0;
    std::size_t headerSize = 0;
    bool partial = false;
};

bool readNewLength(ByteView data, NewLength& out) {
    if (data.empty()) {
        return false;
    }
    std::uint8_t first = data[0];
    if (first < 192) {
        out = {first, 1, false};
    } else if (first < 224) {
        if (data.size() < 2) {
            return false;
        }
        out = {(std::size_t(first - 192) << 8) + data[1] + 192, 2, false};
    } else if (first == 255) {
        if (data.size() < 5) {
            return false;
        }
        std::size_t length = std::size_t{data[1]} << 24 | std::size_t{data[2]} << 16 | std::size_t{data[3]} << 8 |
                             data[4];
        out = {length, 5, false};
    } else {
        out = {std::size_t{1} << (first & 0x1F), 1, true};
    }
    return true;
}

} // namespace

PacketParser::PacketParser(const Limits& limits) : limits_(limits) {}

void PacketParser::feed(ByteView bytes) {
    if (finished_) {
        throw Error(ErrorCode::invalidArgument, "OpenPGP input fed after its end");
    }
    if (position_ > 0) {
        SecureBuffer rest(pending_.view().subspan(position_));
        pending_ = std::move(rest);
        position_ = 0;
    }
    if (consumed_ + pending_.size() + bytes.size() > limits_.maximumInputSize) {
        throw Error(ErrorCode::limitExceeded, "OpenPGP input exceeds the size limit");
    }
    pending_.append(bytes);
}

void PacketParser::finish() { finished_ = true; }

bool PacketParser::atEnd() const noexcept { return finished_ && position_ == pending_.size(); }

std::optional<Packet> PacketParser::next() {
    ByteView data = pending_.view().subspan(position_);
    if (data.empty()) {
        return std::nullopt;
    }
    auto needMore = [&]() -> std::optional<Packet> {
        if (finished_) {
            throw Error(ErrorCode::truncated, "OpenPGP packet is truncated at offset " + std::to_string(consumed_));
        }
        return std::nullopt;
    };
    std::uint8_t header = data[0];
    if ((header & 0x80) == 0) {
        malformed("Invalid OpenPGP packet header at offset " + std::to_string(consumed_));
    }
    Packet packet;
    std::size_t offset = 1;
    if (header & 0x40) {
        packet.tag = static_cast<PacketTag>(header & 0x3F);
        NewLength length;
        if (!readNewLength(data.subspan(offset), length)) {
            return needMore();
        }
        offset += length.headerSize;
        if (length.partial && !allowsPartialLength(packet.tag)) {
            malformed("OpenPGP packet uses a partial length where none is allowed");
        }
        if (length.partial && length.length < 512) {
            malformed("OpenPGP partial length chunk is too short");
        }
        // Walk the chunks first without copying, so that "need more" costs
        // nothing and a bad chain fails before any allocation.
        std::size_t total = 0;
        std::size_t scan = offset;
        while (true) {
            total += length.length;
            checkLimit(total, limits_);
            if (data.size() - scan < length.length) {
                return needMore();
            }
            scan += length.length;
            if (!length.partial) {
                break;
            }
            if (!readNewLength(data.subspan(scan), length)) {
                return needMore();
            }
            scan += length.headerSize;
        }
        packet.body.reserve(total);
        readNewLength(data.subspan(1), length);
        std::size_t at = 1 + length.headerSize;
        while (true) {
            packet.body.append(data.subspan(at, length.length));
            at += length.length;
            if (!length.partial) {
                break;
            }
            readNewLength(data.subspan(at), length);
            at += length.headerSize;
        }
        offset = at;
    } else {
        packet.oldFormat = true;
        packet.tag = static_cast<PacketTag>((header >> 2) & 0x0F);
        std::size_t lengthType = header & 0x03;
        std::size_t length = 0;
        if (lengthType == 3) {
            // Indeterminate: the packet runs to the end of the input.
            if (!finished_) {
                return std::nullopt;
            }
            length = data.size() - offset;
        } else {
            std::size_t octets = std::size_t{1} << lengthType;
            if (data.size() < offset + octets) {
                return needMore();
            }
            for (std::size_t i = 0; i < octets; ++i) {
                length = length << 8 | data[offset + i];
            }
            offset += octets;
        }
        checkLimit(length, limits_);
        if (data.size() - offset < length) {
            return needMore();
        }
        packet.body = SecureBuffer(data.subspan(offset, length));
        offset += length;
    }
    if (packet.tag == PacketTag::reserved) {
        malformed("OpenPGP packet has the reserved tag 0");
    }
    position_ += offset;
    consumed_ += offset;
    return packet;
}

std::vector<Packet> parsePackets(ByteView input, const Limits& limits) {
    PacketParser parser(limits);
    parser.feed(input);
    parser.finish();
    std::vector<Packet> packets;
    while (auto packet = parser.next()) {
        packets.push_back(std::move(*packet));
    }
    return packets;
}

void writeLength(Bytes& out, std::size_t length) {
    if (length < 192) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else if (length < 8384) {
        std::size_t rest = length - 192;
        out.push_back(static_cast<std::uint8_t>((rest >> 8) + 192));
        out.push_back(static_cast<std::uint8_t>(rest));
    } else {
        if (length > 0xFFFFFFFFu) {
            throw Error(ErrorCode::invalidArgument, "OpenPGP packet is too large to write");
        }
        out.push_back(255);
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<std::uint8_t>(length >> shift));
        }
    }
}

void writePacket(Bytes& out, PacketTag tag, ByteView body) {
    out.push_back(static_cast<std::uint8_t>(0xC0 | static_cast<std::uint8_t>(tag)));
    writeLength(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
}

void writePacket(SecureBuffer& out, PacketTag tag, ByteView body) {
    Bytes header;
    header.push_back(static_cast<std::uint8_t>(0xC0 | static_cast<std::uint8_t>(tag)));
    writeLength(header, body.size());
    out.append(header);
    out.append(body);
}

void writePartialPacket(Bytes& out, PacketTag tag, ByteView body, std::size_t chunkSize) {
    if (chunkSize < 512 || chunkSize > (std::size_t{1} << 30) || (chunkSize & (chunkSize - 1)) != 0) {
        throw Error(ErrorCode::invalidArgument, "Invalid OpenPGP partial length chunk size");
    }
    std::uint8_t exponent = 0;
    while ((std::size_t{1} << exponent) < chunkSize) {
        ++exponent;
    }
    out.push_back(static_cast<std::uint8_t>(0xC0 | static_cast<std::uint8_t>(tag)));
    while (body.size() > chunkSize) {
        out.push_back(static_cast<std::uint8_t>(0xE0 | exponent));
        out.insert(out.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(chunkSize));
        body = body.subspan(chunkSize);
    }
    writeLength(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
}

} // namespace openpgp
