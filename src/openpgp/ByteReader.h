#pragma once

#include <cstddef>
#include <cstdint>

#include "openpgp/SecureBuffer.h"

namespace openpgp {

// A bounds-checked cursor over a packet body; every read past the end is
// Error(truncated), never an over-read.
class ByteReader {
public:
    explicit ByteReader(ByteView data) : data_(data) {}

    std::uint8_t byte();
    std::uint16_t u16();
    std::uint32_t u32();
    ByteView take(std::size_t count);
    // An MPI as its magnitude bytes (leading zero bytes stripped).
    ByteView mpi(std::size_t maximumBits);
    ByteView rest();
    void expectEnd() const;

    std::size_t remaining() const noexcept { return data_.size() - position_; }
    std::size_t position() const noexcept { return position_; }
    bool atEnd() const noexcept { return position_ == data_.size(); }

private:
    ByteView data_;
    std::size_t position_ = 0;
};

void appendU16(Bytes& out, std::uint16_t value);
void appendU32(Bytes& out, std::uint32_t value);
// Writes magnitude bytes as an MPI with its exact bit count.
void appendMpi(Bytes& out, ByteView magnitude);
void appendMpi(SecureBuffer& out, ByteView magnitude);

} // namespace openpgp
