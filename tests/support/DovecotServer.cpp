#include "support/DovecotServer.h"

#include "support/Command.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace varek::testkit {

DovecotServer::~DovecotServer() { stop(); }

void DovecotServer::start(Options options, const Variant& variant) {
    stop();
    std::vector<std::string> argv{"/usr/bin/python3", testkitScriptDir() + "/dovecot-server", "--lifeline"};
    if (options.relayPort != 0) {
        argv.insert(argv.end(), {"--relay-port", std::to_string(options.relayPort)});
    }
    if (!variant.imapCapability.empty()) argv.insert(argv.end(), {"--imap-capability", variant.imapCapability});
    if (variant.mdbox) argv.push_back("--mdbox");
    if (variant.quotaMessages > 0) argv.insert(argv.end(), {"--quota-messages", std::to_string(variant.quotaMessages)});
    if (!variant.oauth2IntrospectionURL.empty()) {
        argv.insert(argv.end(), {"--oauth2-introspection-url", variant.oauth2IntrospectionURL, "--oauth2-ca",
                                 variant.oauth2CAFile});
    }
    process_ = std::make_unique<ServerProcess>(argv);
    for (const auto& entry : process_->values("user")) {
        std::istringstream fields(entry);
        MailUser user;
        fields >> user.login >> user.password >> user.address;
        users_.push_back(user);
    }
}

void DovecotServer::stop() {
    process_.reset();
    users_.clear();
}

void DovecotServer::stopServing() { changeServing(SIGUSR1, "stopped"); }

void DovecotServer::startServing() { changeServing(SIGUSR2, "started"); }

void DovecotServer::changeServing(int signal, const std::string& expected) {
    const std::filesystem::path state = std::filesystem::path(running().value("folder")) / "serving";
    std::error_code ignored;
    std::filesystem::remove(state, ignored);
    if (::kill(running().pid(), signal) != 0) {
        throw std::runtime_error("could not signal the Dovecot script");
    }
    std::string reported;
    const bool answered = varek::testing::waitUntil(
        [&] {
            std::ifstream in(state);
            return static_cast<bool>(std::getline(in, reported));
        },
        std::chrono::seconds(60));
    if (!answered || reported != expected) {
        throw std::runtime_error("Dovecot did not report '" + expected + "' (got '" + reported + "')");
    }
}

const ServerProcess& DovecotServer::running() const {
    if (!process_) {
        throw std::logic_error("DovecotServer is not running");
    }
    return *process_;
}

std::uint16_t DovecotServer::port(const std::string& key) const {
    return static_cast<std::uint16_t>(std::stoul(running().value(key)));
}

const MailUser& DovecotServer::user(std::string_view login) const {
    for (const auto& user : users_) {
        if (user.login == login) {
            return user;
        }
    }
    throw std::invalid_argument("no test user " + std::string(login));
}

void DovecotServer::append(std::string_view login, std::string_view mailbox, std::string_view rfc822) const {
    const std::string config = configPath();
    const std::string user(login);
    const std::string folder(mailbox);
    TempDir scratch("varek-append-");
    const auto messageFile = scratch / "message";
    std::ofstream(messageFile, std::ios::binary).write(rfc822.data(), static_cast<std::streamsize>(rfc822.size()));

    if (folder != "INBOX") {
        // Fails harmlessly when the mailbox exists; save reports real trouble.
        runCommand({"doveadm", "-c", config, "mailbox", "create", "-u", user, folder});
    }
    const auto saved = runCommand({"doveadm", "-c", config, "save", "-u", user, "-m", folder}, messageFile);
    if (saved.exitStatus != 0) {
        throw std::runtime_error("doveadm save to " + user + "/" + folder + " failed (" +
                                 std::to_string(saved.exitStatus) + "): " + saved.output);
    }
}

std::set<std::string> DovecotServer::mailboxNames(std::string_view login, bool subscribedOnly) const {
    std::vector<std::string> argv{"doveadm", "-c", configPath(), "mailbox", "list", "-u", std::string(login)};
    if (subscribedOnly) argv.push_back("-s");
    const auto result = runCommand(argv);
    if (result.exitStatus != 0) throw std::runtime_error("doveadm mailbox list failed: " + result.output);
    std::set<std::string> names;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) names.insert(line);
    }
    return names;
}

} // namespace varek::testkit
