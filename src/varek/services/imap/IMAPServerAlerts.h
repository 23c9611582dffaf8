#pragma once
// The [ALERT] texts of an account's IMAP server, on their way to the user.
#include "ostrel/imap/types/IMAPServerEvent.h"
#include "varek/store/Value.h"

#include <functional>
#include <string>

namespace varek::services {

// Takes an alert of the account's server; called on a network strand, so
// it only hands the text on. Must not throw.
using IMAPServerAlertHandler = std::function<void(store::Uuid accountID, std::string text)>;

// What a session is configured with: each alert event's text to `handler`
// (nothing without one). A failure of the handler stays here, since the
// session must not see it.
std::function<void(ostrel::imap::IMAPServerEvent)> sessionAlertHandler(std::function<void(std::string)> handler);

} // namespace varek::services
