// Reading a whole 4 MiB file with the bounded reader (two status snapshots,
// the probe read past the end) against a plain open/fstat/read of the same
// file.
#include "varek/foundation/BoundedFileReader.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t fileSize = 4 * 1024 * 1024;

const std::string& sampleFile() {
    static const std::string path = [] {
        char pattern[] = "/tmp/varek-bench-reader-XXXXXX";
        const int fd = ::mkstemp(pattern);
        std::string data(fileSize, 'x');
        for (std::size_t i = 0; i < data.size(); i += 4096) {
            data[i] = static_cast<char>('a' + (i / 4096) % 26);
        }
        (void)::write(fd, data.data(), data.size());
        ::close(fd);
        std::atexit([] { ::unlink(sampleFile().c_str()); });
        return std::string(pattern);
    }();
    return path;
}

} // namespace

static void readVarek(benchmark::State& state) {
    const auto& path = sampleFile();
    for (auto _ : state) {
        auto data = varek::foundation::BoundedFileReader::readData(path, 25 * 1024 * 1024);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fileSize));
}
BENCHMARK(readVarek)->Name("whole-file-read/varek")->Unit(benchmark::kMicrosecond);

static void readReference(benchmark::State& state) {
    const auto& path = sampleFile();
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        ::fstat(fd, &info);
        std::vector<std::uint8_t> data(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t count = ::read(fd, data.data() + done, data.size() - done);
            if (count <= 0) {
                break;
            }
            done += static_cast<std::size_t>(count);
        }
        ::close(fd);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fileSize));
}
BENCHMARK(readReference)->Name("whole-file-read/reference")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
