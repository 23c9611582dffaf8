#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

#include "openpgp/Error.h"
#include "openpgp/MessageHashing.h"

namespace openpgp {

namespace {

[[noreturn]] void overLimit() { throw Error(ErrorCode::limitExceeded, "Decompressed data exceeds the size limit"); }

// What one call of a decompressor did.
struct Progress {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    bool ended = false;
};

// Runs a decompressor over the whole input into a buffer that grows as
// needed but never past one byte over the limit, which tells a bomb from
// data that fits exactly. `step` gets at most UINT_MAX bytes each way.
template <typename Step> SecureBuffer inflateBounded(ByteView input, std::size_t limit, Step&& step) {
    const std::size_t cap = limit + 1;
    SecureBuffer out(std::min(cap, std::max<std::size_t>(input.size() * 4, 1u << 16)));
    std::size_t produced = 0;
    std::size_t used = 0;
    for (;;) {
        if (produced == out.size()) {
            if (out.size() >= cap) overLimit();
            out.resize(std::min(cap, out.size() * 2));
        }
        const std::size_t inChunk = std::min<std::size_t>(input.size() - used, UINT_MAX);
        const std::size_t outChunk = std::min<std::size_t>(out.size() - produced, UINT_MAX);
        const Progress progress = step(input.data() + used, inChunk, out.data() + produced, outChunk);
        used += progress.consumed;
        produced += progress.produced;
        if (produced > limit) overLimit();
        if (progress.ended) break;
        // Nothing left to read and room left to write, yet no end: cut short.
        if (used == input.size() && produced < out.size() && progress.produced == 0) {
            throw Error(ErrorCode::truncated, "The compressed data ends early");
        }
    }
    out.resize(produced);
    return out;
}

[[noreturn]] void damaged() { throw Error(ErrorCode::malformed, "The compressed data is damaged"); }

SecureBuffer inflateDeflate(ByteView input, std::size_t limit, int windowBits) {
    struct Stream {
        z_stream z{};
        ~Stream() { inflateEnd(&z); }
    };
    Stream stream;
    if (inflateInit2(&stream.z, windowBits) != Z_OK) {
        throw Error(ErrorCode::cryptoFailure, "Unable to start decompression");
    }
    return inflateBounded(input, limit, [&](const std::uint8_t* in, std::size_t inSize, std::uint8_t* out,
                                            std::size_t outSize) {
        stream.z.next_in = const_cast<Bytef*>(in);
        stream.z.avail_in = static_cast<uInt>(inSize);
        stream.z.next_out = out;
        stream.z.avail_out = static_cast<uInt>(outSize);
        const int status = inflate(&stream.z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) damaged();
        return Progress{inSize - stream.z.avail_in, outSize - stream.z.avail_out, status == Z_STREAM_END};
    });
}

SecureBuffer inflateBzip2(ByteView input, std::size_t limit) {
    struct Stream {
        bz_stream bz{};
        ~Stream() { BZ2_bzDecompressEnd(&bz); }
    };
    Stream stream;
    if (BZ2_bzDecompressInit(&stream.bz, 0, 0) != BZ_OK) {
        throw Error(ErrorCode::cryptoFailure, "Unable to start decompression");
    }
    return inflateBounded(input, limit, [&](const std::uint8_t* in, std::size_t inSize, std::uint8_t* out,
                                            std::size_t outSize) {
        stream.bz.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(in));
        stream.bz.avail_in = static_cast<unsigned>(inSize);
        stream.bz.next_out = reinterpret_cast<char*>(out);
        stream.bz.avail_out = static_cast<unsigned>(outSize);
        const int status = BZ2_bzDecompress(&stream.bz);
        if (status != BZ_OK && status != BZ_STREAM_END) damaged();
        return Progress{inSize - stream.bz.avail_in, outSize - stream.bz.avail_out, status == BZ_STREAM_END};
    });
}

} // namespace

SecureBuffer decompress(ByteView body, std::size_t limit) {
    if (body.empty()) throw Error(ErrorCode::truncated, "The compressed data packet is empty");
    const ByteView input = body.subspan(1);
    switch (static_cast<CompressionAlgorithm>(body[0])) {
    case CompressionAlgorithm::uncompressed:
        if (input.size() > limit) overLimit();
        return SecureBuffer(input);
    case CompressionAlgorithm::zip: return inflateDeflate(input, limit, -15);
    case CompressionAlgorithm::zlib: return inflateDeflate(input, limit, 15);
    case CompressionAlgorithm::bzip2: return inflateBzip2(input, limit);
    default: throw Error(ErrorCode::unsupported, "Unsupported compression algorithm " + std::to_string(body[0]));
    }
}

} // namespace openpgp
