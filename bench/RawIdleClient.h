#pragma once
// The floor for learning of a delivery at all: a minimal IMAP client over
// implicit TLS that signs in, selects a mailbox, enters IDLE and reads its
// socket line by line. The IDLE benchmarks measure against it, with
// deliveries started by `doveadm save` and reaped after the timing.
#include "support/Command.h"
#include "support/DovecotServer.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <functional>
#include <string>

namespace varek::bench {

namespace asio = boost::asio;

// The minimal client: TLS, LOGIN, SELECT, IDLE; lines read as they come.
class RawIdleClient {
public:
    RawIdleClient(asio::io_context& io, const testkit::DovecotServer& dovecot, const std::string& login,
                  const std::string& mailbox)
        : context_(asio::ssl::context::tls_client), stream_(io, context_) {
        context_.load_verify_file(dovecot.caCertPath());
        stream_.set_verify_mode(asio::ssl::verify_peer);
        stream_.set_verify_callback(asio::ssl::host_name_verification(dovecot.host()));
        asio::ip::tcp::resolver resolver(io);
        asio::connect(stream_.next_layer(), resolver.resolve(dovecot.host(), std::to_string(dovecot.imapsPort())));
        stream_.next_layer().set_option(asio::ip::tcp::no_delay(true));
        stream_.handshake(asio::ssl::stream_base::client);
        readLineStarting("* OK");
        send("L LOGIN " + login + " " + dovecot.user(login).password);
        readLineStarting("L ");
        send("S SELECT " + mailbox);
        readLineStarting("S ");
        send("I IDLE");
        readLineStarting("+");
    }

    // Blocks until the server reports a new message count.
    void waitForExists() {
        for (;;) {
            const auto line = readLine();
            if (line.starts_with("* ") && line.ends_with(" EXISTS")) return;
        }
    }

    // One delivery timed from its start to the EXISTS it causes, after a
    // settle; the delivery is reaped after the timing.
    double timeDelivery(const std::function<pid_t()>& startDelivery);

    // Leaves and re-enters IDLE: whatever the server still had to say is
    // read with the DONE's answer.
    void settle() {
        send("DONE");
        readLineStarting("I ");
        send("I IDLE");
        readLineStarting("+");
    }

private:
    void send(const std::string& line) { asio::write(stream_, asio::buffer(line + "\r\n")); }
    std::string readLine() {
        for (;;) {
            if (const auto end = buffer_.find("\r\n"); end != std::string::npos) {
                auto line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return line;
            }
            char chunk[4096];
            buffer_.append(chunk, stream_.read_some(asio::buffer(chunk)));
        }
    }
    void readLineStarting(const std::string& prefix) {
        while (!readLine().starts_with(prefix)) {}
    }

    asio::ssl::context context_;
    asio::ssl::stream<asio::ip::tcp::socket> stream_;
    std::string buffer_;
};

inline void reapDelivery(pid_t pid);

inline double RawIdleClient::timeDelivery(const std::function<pid_t()>& startDelivery) {
    settle();
    const auto started = std::chrono::steady_clock::now();
    const auto pid = startDelivery();
    waitForExists();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    reapDelivery(pid);
    return seconds;
}

// Starts delivering the message in `messageFile` without waiting for it.
inline pid_t startDelivery(const testkit::DovecotServer& dovecot, const std::string& login, const std::string& mailbox,
                           const std::string& messageFile) {
    const int input = ::open(messageFile.c_str(), O_RDONLY | O_CLOEXEC);
    const int output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto pid = testkit::spawnProcess({"doveadm", "-c", dovecot.configPath(), "save", "-u", login, "-m", mailbox},
                                           input, output, output, false);
    ::close(input);
    ::close(output);
    return pid;
}

inline void reapDelivery(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("doveadm save failed");
}

} // namespace varek::bench
