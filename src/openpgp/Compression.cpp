#include <zlib.h>

#include <algorithm>

#include "openpgp/Error.h"
#include "openpgp/MessageHashing.h"

namespace openpgp {

namespace {

struct Inflater {
    z_stream stream{};
    bool open = false;
    ~Inflater() {
        if (open) inflateEnd(&stream);
    }
};

} // namespace

SecureBuffer decompress(ByteView body, std::size_t limit) {
    if (body.empty()) throw Error(ErrorCode::truncated, "The compressed data packet is empty");
    auto algorithm = static_cast<CompressionAlgorithm>(body[0]);
    ByteView input = body.subspan(1);
    if (algorithm == CompressionAlgorithm::uncompressed) {
        if (input.size() > limit) throw Error(ErrorCode::limitExceeded, "Decompressed data exceeds the size limit");
        return SecureBuffer(input);
    }
    int windowBits = 0;
    if (algorithm == CompressionAlgorithm::zip) {
        windowBits = -15;
    } else if (algorithm == CompressionAlgorithm::zlib) {
        windowBits = 15;
    } else {
        throw Error(ErrorCode::unsupported, "Unsupported compression algorithm " + std::to_string(body[0]));
    }
    Inflater inflater;
    if (inflateInit2(&inflater.stream, windowBits) != Z_OK) {
        throw Error(ErrorCode::cryptoFailure, "Unable to start decompression");
    }
    inflater.open = true;
    // One byte past the limit tells a bomb from data that fits exactly.
    std::size_t cap = limit + 1;
    SecureBuffer out(std::min(cap, std::max<std::size_t>(input.size() * 4, 1u << 16)));
    std::size_t produced = 0;
    inflater.stream.next_in = const_cast<Bytef*>(input.data());
    std::size_t inputLeft = input.size();
    for (;;) {
        if (produced == out.size()) {
            if (out.size() >= cap) throw Error(ErrorCode::limitExceeded, "Decompressed data exceeds the size limit");
            out.resize(std::min(cap, out.size() * 2));
        }
        uInt inChunk = static_cast<uInt>(std::min<std::size_t>(inputLeft, 1u << 30));
        uInt outChunk = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, 1u << 30));
        inflater.stream.avail_in = inChunk;
        inflater.stream.next_out = out.data() + produced;
        inflater.stream.avail_out = outChunk;
        int status = inflate(&inflater.stream, Z_NO_FLUSH);
        inputLeft -= inChunk - inflater.stream.avail_in;
        produced += outChunk - inflater.stream.avail_out;
        if (produced > limit) throw Error(ErrorCode::limitExceeded, "Decompressed data exceeds the size limit");
        if (status == Z_STREAM_END) break;
        if (status == Z_BUF_ERROR && inputLeft == 0 && produced < out.size()) {
            throw Error(ErrorCode::truncated, "The compressed data ends early");
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            throw Error(ErrorCode::malformed, "The compressed data is damaged");
        }
    }
    out.resize(produced);
    return out;
}

} // namespace openpgp
