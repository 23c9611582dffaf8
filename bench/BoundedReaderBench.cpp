// Reading a whole 4 MiB file with the bounded reader (no-follow open, status
// snapshots, the probe read past the end) against a plain no-follow
// open/fstat/read of the same file.
//
// Equal-work contract
//   input        the same 4 MiB file, written once before timing; the page
//                cache holds it for both sides (the check reads it first).
//   output       the file's bytes in a std::vector<std::uint8_t> owned by the
//                caller on both sides; the check requires the same bytes.
//   durability   none (reads only).
//   allocation   one buffer of the file's size per call on both sides, plus
//                whatever the bounded reader needs on the way.
//   caches       the page cache, warm for both.
#include "varek/foundation/BoundedFileReader.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t fileSize = 4 * 1024 * 1024;
constexpr std::int64_t limit = 25 * 1024 * 1024;

const std::string& sampleFile() {
    static const std::string path = [] {
        char pattern[] = "/tmp/varek-bench-reader-XXXXXX";
        const int fd = ::mkstemp(pattern);
        std::string data(fileSize, 'x');
        for (std::size_t i = 0; i < data.size(); i += 4096) {
            data[i] = static_cast<char>('a' + (i / 4096) % 26);
        }
        if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
            std::perror("cannot write the sample file");
            std::exit(1);
        }
        ::close(fd);
        std::atexit([] { ::unlink(sampleFile().c_str()); });
        return std::string(pattern);
    }();
    return path;
}

std::vector<std::uint8_t> readReference(const std::string& path) { return varek::bench::readWholeFile(path.c_str()); }

void checkEqualWork() {
    varek::bench::requireEqualWork("whole-file-read", []() -> std::string {
        const auto ours = varek::foundation::BoundedFileReader::readData(sampleFile(), limit);
        const auto theirs = readReference(sampleFile());
        if (ours.size() != fileSize || ours != theirs) {
            return "varek read " + std::to_string(ours.size()) + " bytes, the reference " +
                   std::to_string(theirs.size()) + (ours.size() == theirs.size() ? " (different bytes)" : "");
        }
        return {};
    });
}

void readVarek(benchmark::State& state) {
    checkEqualWork();
    const auto& path = sampleFile();
    for (auto _ : state) {
        auto data = varek::foundation::BoundedFileReader::readData(path, limit);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fileSize));
}
BENCHMARK(readVarek)->Name("whole-file-read/varek")->Unit(benchmark::kMicrosecond);

void readReferenceCase(benchmark::State& state) {
    checkEqualWork();
    const auto& path = sampleFile();
    for (auto _ : state) {
        auto data = readReference(path);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fileSize));
}
BENCHMARK(readReferenceCase)->Name("whole-file-read/reference")->Unit(benchmark::kMicrosecond);

} // namespace

VAREK_BENCH_MAIN()
