#pragma once

#include "support/ServerProcess.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace varek::testkit {

struct MailUser {
    std::string login;
    std::string password;
    std::string address;
};

// A private Dovecot on loopback (the script dovecot-server): IMAP with
// STARTTLS, IMAPS, submission with STARTTLS and with implicit TLS, all with a certificate for
// "localhost", 127.0.0.1 and 127.0.0.2 from a throw-away CA; LOGIN and AUTH only after
// TLS; two users with Maildir mailboxes (INBOX, Drafts, Sent, Trash, Junk)
// under a "User quota" root of 100 MB and 10,000 messages (QUOTA advertised).
// Submission relays to `relayPort` without TLS or AUTH; give it the port of an
// SmtpSink started first, or relaying fails (the rest works regardless).
// Runs as root (mail owned by the dovecot user) or as an ordinary user.
class DovecotServer {
public:
    struct Options {
        std::uint16_t relayPort = 0;
    };

    DovecotServer() = default;
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    // Starts on fresh ports and returns once every listener answers. Throws
    // std::runtime_error with the server's report on failure.
    // How a second server differs from the standard one.
    struct Variant {
        // Replaces the capability list Dovecot reports after login (a
        // server without MOVE or SPECIAL-USE); empty keeps Dovecot's.
        std::string imapCapability{};
        // mdbox storage (fast SELECT of very large mailboxes), not Maildir.
        bool mdbox = false;
        // The user quota's message limit; 0 keeps 10,000.
        int quotaMessages = 0;
        // Non-empty: XOAUTH2 and OAUTHBEARER are offered too, and a bearer
        // token counts when this RFC 7662 endpoint (an OAuthProvider's
        // introspectionEndpoint()) reports it active for the login; the
        // endpoint's certificate must chain to `oauth2CAFile`.
        std::string oauth2IntrospectionURL{};
        std::string oauth2CAFile{};
    };

    void start(Options options) { start(options, Variant{}); }
    void start(Options options, const Variant& variant);
    void start() { start(Options{}); }
    void stop();
    bool isRunning() const { return process_ != nullptr; }

    // Stops Dovecot as a server going down does, and starts it again on the
    // same ports with the same mail and users. stopServing returns once no
    // new connection is taken; the running sessions get their BYE a few
    // seconds later, when Dovecot's own shutdown reaches them. Each throws
    // std::runtime_error when the change is not made within a minute.
    void stopServing();
    void startServing();

    // 127.0.0.2: see the kit's testkit.py for why not 127.0.0.1.
    std::string host() const { return running().value("host"); }
    std::uint16_t imapPort() const { return port("imap-port"); }
    std::uint16_t imapsPort() const { return port("imaps-port"); }
    std::uint16_t submissionPort() const { return port("submission-port"); }
    // Submission with TLS from the first byte.
    std::uint16_t submissionsPort() const { return port("submissions-port"); }
    // PEM file of the CA that signed the server certificate.
    std::string caCertPath() const { return running().value("ca-cert"); }
    // The generated configuration, for `doveadm -c` by hand.
    std::string configPath() const { return running().value("config"); }
    const std::vector<MailUser>& users() const { return users_; }
    const MailUser& user(std::string_view login) const;

    // Stores `rfc822` in `mailbox` of `login` straight into the mail store
    // (doveadm save), creating the mailbox when it is missing. Throws
    // std::runtime_error with doveadm's output on failure.
    void append(std::string_view login, std::string_view mailbox, std::string_view rfc822) const;
    // The mailboxes of `login` as the server lists them (doveadm mailbox
    // list), or only the subscribed ones. Throws std::runtime_error with
    // doveadm's output on failure.
    std::set<std::string> mailboxNames(std::string_view login, bool subscribedOnly = false) const;

private:
    const ServerProcess& running() const;
    void changeServing(int signal, const std::string& expected);
    std::uint16_t port(const std::string& key) const;

    std::unique_ptr<ServerProcess> process_;
    std::vector<MailUser> users_;
};

} // namespace varek::testkit
