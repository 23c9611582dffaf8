#include "openpgp/ByteReader.h"

#include "openpgp/Error.h"

namespace openpgp {

namespace {

[[noreturn]] void truncated() { throw Error(ErrorCode::truncated, "OpenPGP data ends too early"); }

} // namespace

std::uint8_t ByteReader::byte() {
    if (remaining() < 1) {
        truncated();
    }
    return data_[position_++];
}

std::uint16_t ByteReader::u16() {
    auto bytes = take(2);
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

std::uint32_t ByteReader::u32() {
    auto bytes = take(4);
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

ByteView ByteReader::take(std::size_t count) {
    if (remaining() < count) {
        truncated();
    }
    ByteView out = data_.subspan(position_, count);
    position_ += count;
    return out;
}

ByteView ByteReader::mpi(std::size_t maximumBits) {
    std::size_t bits = u16();
    if (bits > maximumBits) {
        throw Error(ErrorCode::limitExceeded, "OpenPGP number is too large");
    }
    ByteView bytes = take((bits + 7) / 8);
    // Some writers count bits loosely; the magnitude is what matters.
    std::size_t skip = 0;
    while (skip < bytes.size() && bytes[skip] == 0) {
        ++skip;
    }
    return bytes.subspan(skip);
}

ByteView ByteReader::rest() { return take(remaining()); }

void ByteReader::expectEnd() const {
    if (!atEnd()) {
        throw Error(ErrorCode::malformed, "OpenPGP packet has trailing data");
    }
}

void appendU16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void appendU32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

namespace {

template <typename Out> void appendMpiTo(Out& out, ByteView magnitude) {
    std::size_t skip = 0;
    while (skip < magnitude.size() && magnitude[skip] == 0) {
        ++skip;
    }
    magnitude = magnitude.subspan(skip);
    std::size_t bits = 0;
    if (!magnitude.empty()) {
        bits = (magnitude.size() - 1) * 8;
        for (std::uint8_t top = magnitude[0]; top != 0; top >>= 1) {
            ++bits;
        }
    }
    if (bits > 0xFFFF) {
        throw Error(ErrorCode::invalidArgument, "OpenPGP number is too large to write");
    }
    std::uint8_t header[2] = {static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
    out.insert(out.end(), header, header + 2);
    out.insert(out.end(), magnitude.begin(), magnitude.end());
}

struct SecureAppender {
    SecureBuffer& buffer;
    std::uint8_t* end() { return nullptr; }
    template <typename It> void insert(std::uint8_t*, It first, It last) {
        if (first == last) {
            return;
        }
        buffer.append(ByteView(&*first, static_cast<std::size_t>(last - first)));
    }
};

} // namespace

void appendMpi(Bytes& out, ByteView magnitude) { appendMpiTo(out, magnitude); }

void appendMpi(SecureBuffer& out, ByteView magnitude) {
    SecureAppender appender{out};
    appendMpiTo(appender, magnitude);
}

} // namespace openpgp
