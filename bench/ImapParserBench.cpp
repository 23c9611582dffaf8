// IMAP response parser throughput on a 100 MB FETCH transcript (summaries
// with envelopes, body structures and header sections, and whole messages),
// against scanning the same bytes for line ends with memchr only: the ratio
// shows how close decoding comes to the memory-scan limit. Both are fed the
// transcript in 64 KiB reads, as from a socket.
#include "ostrel/imap/codec/ResponseParser.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

constexpr std::size_t transcriptSize = 100 * 1024 * 1024;
constexpr std::size_t readSize = 64 * 1024;

std::string readCorpus(const char* name) {
    auto path = std::filesystem::path(__FILE__).parent_path() / "../tests/ostrel/imap/corpus" / name;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("missing corpus file " + path.string());
    }
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// The recorded FETCH responses (without their tagged completions) and one
// generated 64 KiB message, repeated to 100 MB.
const std::string& transcript() {
    static const std::string text = [] {
        std::string recorded;
        for (const char* name : {"fetch-summary.imap", "fetch-body.imap", "fetch-structure.imap"}) {
            auto content = readCorpus(name);
            // Drop tagged lines ("A0nn OK ..."), keeping untagged data.
            std::size_t at = 0;
            while (at < content.size()) {
                auto end = content.find("\r\n", at);
                end = end == std::string::npos ? content.size() : end + 2;
                bool tagged = content[at] == 'A' && at + 1 < end && std::isdigit(static_cast<unsigned char>(content[at + 1]));
                if (!tagged) {
                    recorded.append(content, at, end - at);
                }
                at = end;
            }
        }
        std::string body = "Subject: generated\r\n\r\n";
        while (body.size() < 65536) {
            body += "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.\r\n";
        }
        recorded += "* 9 FETCH (UID 9 BODY[] {" + std::to_string(body.size()) + "}\r\n" + body + " FLAGS (\\Seen))\r\n";
        std::string out;
        out.reserve(transcriptSize + recorded.size());
        while (out.size() < transcriptSize) {
            out += recorded;
        }
        return out;
    }();
    return text;
}

void parseVarek(benchmark::State& state) {
    const auto& bytes = transcript();
    for (auto _ : state) {
        ostrel::imap::ResponseParser parser;
        std::size_t items = 0;
        for (std::size_t at = 0; at < bytes.size(); at += readSize) {
            parser.feed(std::string_view(bytes).substr(at, readSize));
            while (auto item = parser.next()) {
                benchmark::DoNotOptimize(item);
                ++items;
            }
        }
        benchmark::DoNotOptimize(items);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(parseVarek)->Name("fetch-transcript/varek")->Unit(benchmark::kMillisecond);

void splitLinesReference(benchmark::State& state) {
    const auto& bytes = transcript();
    for (auto _ : state) {
        std::size_t lines = 0;
        for (std::size_t at = 0; at < bytes.size(); at += readSize) {
            auto size = std::min(readSize, bytes.size() - at);
            const char* cursor = bytes.data() + at;
            const char* end = cursor + size;
            while (const void* found = std::memchr(cursor, '\n', static_cast<std::size_t>(end - cursor))) {
                cursor = static_cast<const char*>(found) + 1;
                ++lines;
            }
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(splitLinesReference)->Name("fetch-transcript/reference")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
