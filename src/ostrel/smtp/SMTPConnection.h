#pragma once

// One connection of an SMTP session: the stream, the inbound bytes not yet
// cut into lines, the reply assembly, and the protocol log. Nothing is read
// between exchanges: an exchange installs its handlers, writes, and reads
// replies until every handler has completed, so replies pair with handlers
// in the order the commands were written (PIPELINING included).
//
// Every exchange runs under two limits: its time-out, counted from the last
// bytes that moved in either direction, and its step limit, counted from the
// exchange's start or the last bytes written, whichever is later. Bytes from
// the server alone never restart the step limit: a server trickling its
// reply cannot hold an exchange open, while an upload that keeps moving is
// not cut off. When either passes, the connection is closed and the waiting
// handlers fail with SMTPError::timeout: a late reply can never be taken as
// the answer to a later command.
//
// Strand: every member runs on the session's strand.

#include "ostrel/log/MailLogger.h"
#include "ostrel/net/TlsStream.h"
#include "ostrel/smtp/SMTPFraming.h"
#include "ostrel/smtp/SMTPHandlers.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::smtp {

namespace asio = boost::asio;

class SMTPConnection {
public:
    SMTPConnection(asio::any_io_executor strand, std::unique_ptr<net::TlsStream> stream,
                   std::shared_ptr<log::MailLogger> protocolLog);
    ~SMTPConnection();
    SMTPConnection(const SMTPConnection&) = delete;
    SMTPConnection& operator=(const SMTPConnection&) = delete;

    bool isActive() const { return active_ && stream_->isOpen(); }
    bool isTls() const { return stream_->isTls(); }

    // Writes `bytes` (nothing when empty) and feeds replies to `handlers`
    // until all have completed. Never throws: a failure of the connection
    // completes the waiting handlers with it and closes the connection.
    asio::awaitable<void> exchange(std::vector<SMTPHandler*> handlers, std::string_view bytes,
                                   std::chrono::seconds timeout, std::chrono::seconds stepLimit);

    // STARTTLS after the server's go-ahead. Refused when the server sent
    // anything after it: those bytes would pass as coming over TLS.
    asio::awaitable<void> upgrade(std::shared_ptr<asio::ssl::context> context, std::chrono::seconds timeout);

    // Both directions at once; never throws, closing twice does nothing.
    void close();

private:
    class Watchdog;

    asio::awaitable<void> writeAll(std::string_view bytes, Watchdog& watchdog);
    void failAll(const std::vector<SMTPHandler*>& handlers, std::exception_ptr error);

    asio::any_io_executor strand_;
    std::unique_ptr<net::TlsStream> stream_;
    std::shared_ptr<log::MailLogger> protocolLog_;
    SMTPLineBasedFrameDecoder decoder_;
    SMTPResponseHandler assembler_;
    std::string inbound_;
    bool active_ = true;
};

} // namespace ostrel::smtp
