// Date reading of ostrel against references doing the same work on the same
// input.
// Equal work: header dates: 1,000 Date field values in the forms real mail
// carries (day name or none, numeric and named zones, comments, two-digit
// years), each turned into seconds since the epoch; reference: GMime's date
// reader into a GDateTime, then its Unix time. Internal dates: 1,000 IMAP
// internal dates; reference: glibc strptime and timegm with the offset
// applied. Both sides read the same strings, keep nothing but the result,
// and start with warm caches (GMime initialised outside the timed region).
// Before timing, each side's results are compared; a disagreement fails the
// benchmark instead of printing a ratio.
#include "ostrel/mime/MailDate.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <ctime>
#include <gmime/gmime.h>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::vector<std::string>& headerDates() {
    static const std::vector<std::string> corpus = [] {
        static const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        static const char* zones[] = {"+0000", "+0100", "-0700", "+0530", "GMT", "EST", "PDT", "-0000 (UTC)"};
        std::vector<std::string> values;
        for (int i = 0; i < 1000; ++i) {
            char text[96];
            const bool withDay = i % 3 != 0;
            std::snprintf(text, sizeof text, "%s%s%d %s %d %02d:%02d:%02d %s", withDay ? days[i % 7] : "",
                          withDay ? ", " : "", 1 + i % 28, months[i % 12], 1995 + i % 30, i % 24, (i * 7) % 60,
                          (i * 13) % 60, zones[i % 8]);
            values.emplace_back(text);
        }
        return values;
    }();
    return corpus;
}

const std::vector<std::string>& internalDates() {
    static const std::vector<std::string> corpus = [] {
        static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        std::vector<std::string> values;
        for (int i = 0; i < 1000; ++i) {
            char text[64];
            std::snprintf(text, sizeof text, "%02d-%s-%d %02d:%02d:%02d %c%02d%02d", 1 + i % 28, months[i % 12],
                          1995 + i % 30, i % 24, (i * 7) % 60, (i * 13) % 60, i % 2 ? '-' : '+', i % 12, i % 4 * 15);
            values.emplace_back(text);
        }
        return values;
    }();
    return corpus;
}

std::optional<std::int64_t> unixSeconds(std::optional<ostrel::mime::MailTime> date) {
    if (!date) {
        return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count();
}

std::optional<std::int64_t> varekHeader(const std::string& value) {
    return unixSeconds(ostrel::mime::parseMailDate(value));
}

std::optional<std::int64_t> referenceHeader(const std::string& value) {
    GDateTime* date = g_mime_utils_header_decode_date(value.c_str());
    if (!date) {
        return std::nullopt;
    }
    const std::int64_t seconds = g_date_time_to_unix(date);
    g_date_time_unref(date);
    return seconds;
}

std::optional<std::int64_t> varekInternal(const std::string& value) {
    return unixSeconds(ostrel::mime::parseInternalDate(value));
}

std::optional<std::int64_t> referenceInternal(const std::string& value) {
    std::tm fields{};
    const char* end = strptime(value.c_str(), "%d-%b-%Y %H:%M:%S %z", &fields);
    if (!end || *end != '\0') {
        return std::nullopt;
    }
    // timegm normalises the fields and clears the offset: read it first.
    const long offset = fields.tm_gmtoff;
    return static_cast<std::int64_t>(timegm(&fields)) - offset;
}

// Both sides must read every value of the corpus to the same instant.
template <typename Read>
void requireSameResults(const std::string& caseName, const std::vector<std::string>& corpus, Read ours, Read theirs) {
    varek::bench::requireEqualWork(caseName, [&]() -> std::string {
        for (const auto& value : corpus) {
            if (ours(value) != theirs(value)) return "the two sides disagree on " + value;
        }
        return {};
    });
}

template <typename Read>
void run(benchmark::State& state, const std::vector<std::string>& corpus, Read read) {
    for (auto _ : state) {
        for (const auto& value : corpus) {
            auto result = read(value);
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
}

void headerVarek(benchmark::State& state) {
    g_mime_init();
    requireSameResults("header-dates", headerDates(), &varekHeader, &referenceHeader);
    run(state, headerDates(), &varekHeader);
}

void headerReference(benchmark::State& state) {
    g_mime_init();
    requireSameResults("header-dates", headerDates(), &varekHeader, &referenceHeader);
    run(state, headerDates(), &referenceHeader);
}

void internalVarek(benchmark::State& state) {
    requireSameResults("internal-dates", internalDates(), &varekInternal, &referenceInternal);
    run(state, internalDates(), &varekInternal);
}

void internalReference(benchmark::State& state) {
    requireSameResults("internal-dates", internalDates(), &varekInternal, &referenceInternal);
    run(state, internalDates(), &referenceInternal);
}

} // namespace

BENCHMARK(headerVarek)->Name("header-dates/varek");
BENCHMARK(headerReference)->Name("header-dates/reference");
BENCHMARK(internalVarek)->Name("internal-dates/varek");
BENCHMARK(internalReference)->Name("internal-dates/reference");

VAREK_BENCH_MAIN()
