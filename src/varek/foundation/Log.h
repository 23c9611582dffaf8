#pragma once
// The application's logging: one spdlog logger per category ("outbox",
// "smtp", "persistence", "sync", …) under the subsystem name, all writing to
// one shared set of sinks.
//
// Personal data (addresses, subjects, hosts, credentials) goes through
// Log::personal(), which masks it as a short keyed hash unless the developer
// setting for unmasked logs is on; release builds (NDEBUG) ignore that
// setting.

#include <spdlog/common.h>
#include <spdlog/logger.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varek::foundation {

class Log {
public:
    static constexpr std::string_view subsystem = "com.tl7-kobalt.varek";

    // The logger of `category`, made on first use ("<subsystem>/<category>").
    static std::shared_ptr<spdlog::logger> category(std::string_view category);

    // Replaces the sinks every logger writes to (standard error by default).
    static void setSinks(std::vector<spdlog::sink_ptr> sinks);
    // The level of every logger, current and future (info by default).
    static void setLevel(spdlog::level::level_enum level);

    // `value` as the log may show it: "<private:1a2b3c4d>" (the same value
    // gives the same mask within one run, not across runs), or the value
    // itself when unmasked logging is on.
    static std::string personal(std::string_view value);

    // The developer setting; ignored in release builds. Also turned on by the
    // environment variable VAREK_UNMASKED_LOGS=1 in debug builds.
    static void setUnmaskedPersonalData(bool unmasked);
    static bool unmaskedPersonalData();
};

} // namespace varek::foundation
