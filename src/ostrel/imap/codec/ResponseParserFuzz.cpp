// libFuzzer target for the IMAP response parser; built and run by
// tests/ostrel/imap/run-fuzz. The first byte picks where the input is cut in
// two, so that resuming after "need more" is fuzzed along with the grammar.

#include "ostrel/imap/codec/ResponseParser.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t cut = input.empty() ? 0 : data[0] % (input.size() + 1);
    ostrel::imap::ParserLimits limits;
    limits.maximumLineLength = 4096;
    limits.maximumLiteralSize = 8192;
    limits.maximumBodySize = 8192;
    limits.maximumNestingDepth = 16;
    limits.maximumAttributeCount = 256;
    ostrel::imap::ResponseParser parser(limits);
    try {
        parser.feed(input.substr(0, cut));
        while (parser.next()) {}
        parser.feed(input.substr(cut));
        while (parser.next()) {}
    } catch (const ostrel::imap::ResponseParseError&) {}
    return 0;
}
