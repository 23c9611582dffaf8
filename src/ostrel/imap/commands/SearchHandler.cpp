#include "ostrel/imap/commands/SearchHandler.h"

#include "ostrel/log/MailLogger.h"

namespace ostrel::imap::detail {

const std::shared_ptr<spdlog::logger>& searchLogger() {
    static const auto logger = log::labelledLogger("Ostrel.IMAP.SearchHandler");
    return logger;
}

} // namespace ostrel::imap::detail
