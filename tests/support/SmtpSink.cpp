#include "support/SmtpSink.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace varek::testkit {

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ReceivedMessage readMessage(const std::filesystem::path& envelopeFile) {
    ReceivedMessage message;
    std::ifstream envelope(envelopeFile);
    for (std::string line; std::getline(envelope, line);) {
        const auto space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (key == "mail-from") {
            message.mailFrom = value;
        } else if (key == "rcpt-to") {
            message.recipients.push_back(value);
        } else if (key == "auth") {
            message.authLogin = value;
        } else if (key == "tls") {
            message.tls = value == "yes";
        }
    }
    message.data = readFile(std::filesystem::path(envelopeFile).replace_extension(".eml"));
    return message;
}

std::vector<std::filesystem::path> envelopeFiles(const std::filesystem::path& spool) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(spool)) {
        if (entry.path().extension() == ".envelope") {
            files.push_back(entry.path());
        }
    }
    // Names are zero-padded sequence numbers.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

SmtpSink::~SmtpSink() { stop(); }

void SmtpSink::start() {
    stop();
    process_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{"/usr/bin/python3", testkitScriptDir() + "/smtp-sink", "--lifeline"});
}

void SmtpSink::stop() { process_.reset(); }

const ServerProcess& SmtpSink::running() const {
    if (!process_) {
        throw std::logic_error("SmtpSink is not running");
    }
    return *process_;
}

std::uint16_t SmtpSink::port() const { return static_cast<std::uint16_t>(std::stoul(running().value("port"))); }

std::vector<ReceivedMessage> SmtpSink::receivedMessages() const {
    std::vector<ReceivedMessage> messages;
    for (const auto& file : envelopeFiles(spool())) {
        messages.push_back(readMessage(file));
    }
    return messages;
}

void SmtpSink::clear() const {
    for (const auto& file : envelopeFiles(spool())) {
        std::filesystem::remove(file);
        std::filesystem::remove(std::filesystem::path(file).replace_extension(".eml"));
    }
}

} // namespace varek::testkit
