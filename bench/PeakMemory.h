#pragma once
// The process's resident high-water mark (Linux), for benchmarks that print
// peak memory beside their timings.
#include <fstream>
#include <string>

namespace varek::bench {

// Resets the mark (clear_refs 5).
inline void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline double peakMemoryMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

} // namespace varek::bench
