#include "varek/store/StoreLog.h"

#include <spdlog/spdlog.h>

#include <mutex>

namespace varek::store {

std::shared_ptr<spdlog::logger> storeLogger(std::string_view category) {
    static std::mutex lock;
    const std::lock_guard guard(lock);
    const std::string name = "com.tl7-kobalt.varek." + std::string(category);
    if (auto existing = spdlog::get(name)) {
        return existing;
    }
    auto base = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>(name, base->sinks().begin(), base->sinks().end());
    logger->set_level(base->level());
    spdlog::register_logger(logger);
    return logger;
}

} // namespace varek::store
