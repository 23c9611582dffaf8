#pragma once

// SMTPServer sessions in tests: one io_context driven on the test's thread,
// the kit's CA as the only trust anchor.

#include "ostrel/smtp/SMTPServer.h"

#include "ImapSessionSupport.h"

#include <memory>
#include <optional>
#include <string>

namespace varek::integration {

struct SmtpSession {
    // A `stepTimeLimitSeconds` of 0 keeps the session's default.
    SmtpSession(const std::string& host, std::uint16_t port, const std::string& caCertPath,
                std::optional<bool> implicitTls = std::nullopt, std::int64_t stepTimeLimitSeconds = 0) {
        std::vector<ostrel::net::PinnedCertificate> pins{{fileText(caCertPath), true}};
        server = std::make_unique<ostrel::smtp::SMTPServer>(
            io.get_executor(),
            ostrel::smtp::SMTPServer::Configuration{host, port, implicitTls, pins, stepTimeLimitSeconds});
    }

    template <class T>
    T run(boost::asio::awaitable<T> work) {
        return drive(io, server->executor(), std::move(work));
    }
    // The SMTPError that `work` ends with; fails the test otherwise.
    template <class T>
    ostrel::smtp::SMTPError failure(boost::asio::awaitable<T> work) {
        auto error = failureOf<ostrel::smtp::SMTPError>(io, server->executor(), std::move(work));
        return error.value_or(ostrel::smtp::SMTPError(ostrel::smtp::SMTPError::Case::commandFailed, "<none>"));
    }

    boost::asio::io_context io;
    std::unique_ptr<ostrel::smtp::SMTPServer> server;
};

} // namespace varek::integration
