#pragma once
// The harness every side-by-side benchmark shares.
//
// A case is registered as "<case>/varek" and "<case>/reference". Before
// either side of a case is timed, the case's equal-work check runs once: it
// lets both sides do the work on the same input and compares the results. A
// case whose sides disagree stops the whole run with exit status 2, so no
// ratio is ever printed for unequal work.
//
// VAREK_BENCH_MAIN() runs every case several times with the repetitions of all
// cases interleaved (Google Benchmark's random interleaving), so that a change
// of machine load falls on both sides alike, and prints for each case the
// ratio varek / reference of every repetition as min, median and max, the
// absolute rates of both sides beside it, and the goal where one is set.
// Options: --benchmark_repetitions=N (default 5) and the other
// --benchmark_* flags of Google Benchmark.

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace varek::bench {

// Runs `check` the first time it is asked for `caseName`; `check` returns an
// empty string when both sides produced the same result, else what differs.
// Call it at the top of both sides' functions, outside the timed loop.
inline void requireEqualWork(const std::string& caseName, const std::function<std::string()>& check) {
    static std::mutex lock;
    static std::map<std::string, bool> passed;
    std::lock_guard guard(lock);
    if (passed.count(caseName) != 0) {
        return;
    }
    const std::string difference = check();
    if (!difference.empty()) {
        std::fprintf(stderr, "\n%s: the two sides did not do the same work: %s\nNo ratio is reported.\n",
                     caseName.c_str(), difference.c_str());
        std::fflush(stderr);
        std::_Exit(2);
    }
    std::fprintf(stderr, "%s: equal work checked\n", caseName.c_str());
    passed[caseName] = true;
}

// A smoke run (VAREK_BENCH_SMOKE=1, `make bench-smoke`) only shows that a
// benchmark still runs as committed: benchmarks with sizes run the smallest.
inline bool smoke() {
    const char* value = std::getenv("VAREK_BENCH_SMOKE");
    return value != nullptr && std::string_view(value) == "1";
}

// The goal of a case: varek's time at most `ratio` times the reference's.
inline std::map<std::string, double>& goals() {
    static std::map<std::string, double> table;
    return table;
}
inline bool setGoal(const std::string& caseName, double ratio) {
    goals()[caseName] = ratio;
    return true;
}

// A whole file read the plain way a reference does it, as the project's
// bounded reader opens files: no-follow open, the size from fstat, reads into
// one buffer of that size. Empty when the file cannot be opened.
inline std::vector<std::uint8_t> readWholeFile(const char* path) {
    std::vector<std::uint8_t> data;
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return data;
    }
    data.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t count = ::read(fd, data.data() + done, data.size() - done);
        if (count <= 0) {
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    data.resize(done);
    ::close(fd);
    return data;
}

// The count of --benchmark_repetitions=N among the arguments, for the
// benchmarks that run their own repetitions; `fallback` when it is absent.
inline int repetitionsArgument(int argc, char** argv, int fallback) {
    static constexpr std::string_view flag = "--benchmark_repetitions=";
    int repetitions = fallback;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag.data(), flag.size()) == 0)
            repetitions = std::max(1, std::atoi(argv[i] + flag.size()));
    }
    return repetitions;
}

struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

inline Spread spreadOf(std::vector<double> values) {
    Spread spread;
    if (values.empty()) {
        return spread;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    spread.min = values.front();
    spread.max = values.back();
    spread.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return spread;
}

// Collects the repetitions of every case and prints the ratios at the end.
class RatioReporter final : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }

    void ReportRuns(const std::vector<Run>& runs) override {
        if (!runs.empty()) {
            std::fprintf(stderr, "  measured %s\n", runs.front().run_name.function_name.c_str());
        }
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration) {
                continue;
            }
            const std::string name = run.run_name.function_name;
            const auto slash = name.rfind('/');
            const std::string caseName = slash == std::string::npos ? name : name.substr(0, slash);
            const std::string side = slash == std::string::npos ? "" : name.substr(slash + 1);
            if (std::find(order_.begin(), order_.end(), caseName) == order_.end()) {
                order_.push_back(caseName);
            }
            auto& sample = samples_[caseName][side];
            if (run.error_occurred) {
                sample.errors.push_back(run.error_message);
                continue;
            }
            const double seconds =
                run.real_accumulated_time / static_cast<double>(std::max<std::int64_t>(run.iterations, 1));
            sample.seconds.push_back(seconds);
            for (const auto& [counter, unit] :
                 {std::pair{"bytes_per_second", "B/s"}, std::pair{"items_per_second", "items/s"}}) {
                const auto found = run.counters.find(counter);
                if (found != run.counters.end()) {
                    // Google Benchmark divides by CPU time unless the case
                    // measures real (or manual) time; the table shows rates
                    // in real time.
                    const bool realTime = run.run_name.time_type.find("real") != std::string::npos ||
                                          run.run_name.time_type.find("manual") != std::string::npos;
                    const double scale = realTime || run.real_accumulated_time <= 0
                                             ? 1.0
                                             : run.cpu_accumulated_time / run.real_accumulated_time;
                    sample.rates.push_back(found->second.value * scale);
                    sample.rateUnit = unit;
                }
            }
        }
    }

    // Prints the table; returns whether every case had both sides.
    bool printSummary() const {
        std::printf("\n%-28s %8s %8s %8s %8s   %-16s %s\n", "case", "min", "median", "max", "goal", "varek",
                    "reference");
        bool complete = true;
        for (const auto& caseName : order_) {
            const auto& sides = samples_.at(caseName);
            const auto ours = sides.find("varek");
            const auto theirs = sides.find("reference");
            if (ours == sides.end() || theirs == sides.end() || !ours->second.errors.empty() ||
                !theirs->second.errors.empty()) {
                std::printf("%-28s  (incomplete: a side is missing or failed)\n", caseName.c_str());
                complete = false;
                continue;
            }
            std::vector<double> ratios;
            const auto& a = ours->second.seconds;
            const auto& b = theirs->second.seconds;
            for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
                ratios.push_back(a[i] / b[i]);
            }
            const Spread ratio = spreadOf(ratios);
            std::string goal = "-";
            std::string verdict;
            if (const auto found = goals().find(caseName); found != goals().end()) {
                goal = "<=" + format(found->second);
                verdict = ratio.median <= found->second
                              ? "  goal met"
                              : "  goal missed by " + format((ratio.median / found->second - 1) * 100) + "%";
            }
            std::printf("%-28s %8s %8s %8s %8s   %-16s %-16s%s\n", caseName.c_str(), format(ratio.min).c_str(),
                        format(ratio.median).c_str(), format(ratio.max).c_str(), goal.c_str(),
                        rate(ours->second).c_str(), rate(theirs->second).c_str(), verdict.c_str());
        }
        std::printf("(ratio = varek time / reference time per repetition; rates are medians)\n");
        return complete;
    }

private:
    struct Sample {
        std::vector<double> seconds;
        std::vector<double> rates;
        std::string rateUnit;
        std::vector<std::string> errors;
    };

    static std::string format(double value) {
        char text[32];
        std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : value >= 10 ? "%.1f" : "%.2f", value);
        return text;
    }

    static std::string rate(const Sample& sample) {
        double value = sample.rates.empty() ? 1 / spreadOf(sample.seconds).median : spreadOf(sample.rates).median;
        std::string scale;
        for (const char* prefix : {"k", "M", "G"}) {
            if (value < 1000) {
                break;
            }
            value /= 1000;
            scale = prefix;
        }
        if (sample.rateUnit == "B/s") {
            return format(value) + " " + scale + "B/s";
        }
        return format(value) + scale + (sample.rates.empty() ? " it/s" : " items/s");
    }

    std::vector<std::string> order_;
    std::map<std::string, std::map<std::string, Sample>> samples_;
};

inline int benchMain(int argc, char** argv) {
    // Interleaved repetitions unless the caller chose otherwise.
    std::vector<char*> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    const auto given = [&](const char* prefix) {
        return std::any_of(args.begin() + 1, args.end(),
                           [&](const char* arg) { return std::strncmp(arg, prefix, std::strlen(prefix)) == 0; });
    };
    if (!given("--benchmark_repetitions")) {
        args.push_back(repetitions);
    }
    if (!given("--benchmark_enable_random_interleaving")) {
        args.push_back(interleaving);
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.printSummary() ? 0 : 1;
}

} // namespace varek::bench

#define VAREK_BENCH_MAIN()                                                                                             \
    int main(int argc, char** argv) { return varek::bench::benchMain(argc, argv); }
