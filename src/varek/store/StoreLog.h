#pragma once
// Loggers of the store's categories ("persistence", "store-migration",
// "secure-file-store"), one spdlog logger per category, shared with whatever
// sinks the application installs on the default logger.

#include <spdlog/logger.h>

#include <memory>
#include <string_view>

namespace varek::store {

std::shared_ptr<spdlog::logger> storeLogger(std::string_view category);

} // namespace varek::store
