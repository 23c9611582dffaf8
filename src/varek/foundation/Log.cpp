#include "varek/foundation/Log.h"

#include "varek/foundation/Hex.h"
#include "varek/foundation/SecureRandom.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

namespace varek::foundation {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    spdlog::level::level_enum level = spdlog::level::info;
    // Every logger writes here; swapping its children is thread-safe.
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = [] {
        auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
        dist->add_sink(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
        return dist;
    }();
};

Registry& registry() {
    static Registry shared;
    return shared;
}

std::atomic<bool> unmasked{[] {
#ifdef NDEBUG
    return false;
#else
    const char* value = std::getenv("VAREK_UNMASKED_LOGS");
    return value != nullptr && std::string_view(value) == "1";
#endif
}()};

// A key of this run only: masks can be matched within one log, but not
// looked up in a table of likely addresses.
const std::vector<std::uint8_t>& maskKey() {
    static const auto key = SecureRandom::bytes(32);
    return key;
}

} // namespace

std::shared_ptr<spdlog::logger> Log::category(std::string_view category) {
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    if (auto found = shared.loggers.find(category); found != shared.loggers.end()) {
        return found->second;
    }
    auto logger = std::make_shared<spdlog::logger>(std::string(subsystem) + "/" + std::string(category), shared.sinks);
    logger->set_level(shared.level);
    shared.loggers.emplace(std::string(category), logger);
    return logger;
}

void Log::setSinks(std::vector<spdlog::sink_ptr> sinks) { registry().sinks->set_sinks(std::move(sinks)); }

void Log::setLevel(spdlog::level::level_enum level) {
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    shared.level = level;
    for (auto& [name, logger] : shared.loggers) {
        logger->set_level(level);
    }
}

std::string Log::personal(std::string_view value) {
    if (unmaskedPersonalData()) {
        return std::string(value);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const auto& key = maskKey();
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(value.data()),
         value.size(), digest, &length);
    return "<private:" + hex::encode(std::span<const std::uint8_t>(digest, std::min(length, 4U))) + ">";
}

void Log::setUnmaskedPersonalData([[maybe_unused]] bool value) {
#ifndef NDEBUG
    unmasked = value;
#endif
}

bool Log::unmaskedPersonalData() { return unmasked.load(); }

} // namespace varek::foundation
