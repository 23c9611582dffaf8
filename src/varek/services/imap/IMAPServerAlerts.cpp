#include "varek/services/imap/IMAPServerAlerts.h"

namespace varek::services {

std::function<void(ostrel::imap::IMAPServerEvent)> sessionAlertHandler(std::function<void(std::string)> handler) {
    if (!handler) return {};
    return [handler = std::move(handler)](ostrel::imap::IMAPServerEvent event) {
        if (event.kind != ostrel::imap::IMAPServerEvent::Kind::alert || !event.text) return;
        try {
            handler(std::move(*event.text));
        } catch (...) {}
    };
}

} // namespace varek::services
