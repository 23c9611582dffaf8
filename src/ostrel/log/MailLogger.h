#pragma once

// The protocol logger of every IMAP and SMTP connection. A session owns one
// (IMAPLogger or SMTPLogger) for its whole life, across reconnections, and
// calls it on its stream's path:
//   - before each write: writeOutbound(bytes) (or writeOutboundFileRegion());
//   - for each parsed response (IMAP) or response line (SMTP): readInbound();
//   - when a command finishes, with or without error:
//       { std::lock_guard held(logger.lock()); logger.flushInboundBuffer(); }
//     or flushInboundFrames(), which does exactly that.
// The logger never sees or changes what goes on the wire beyond a view of
// it. Outbound writes become one redacted trace line each; inbound traffic is
// only counted. Nothing is built, redacted or counted unless the logger
// concerned is at exactly the trace level (spdlog's default level is info).
//
// Threads: writeOutbound and readInbound run on the connection's strand;
// the flush may come from another thread; lock() orders the two.

#include <spdlog/logger.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace ostrel::log {

// The spdlog logger registered under `label`, created on first use with the
// default logger's sinks and level; the application sets levels by label.
std::shared_ptr<spdlog::logger> labelledLogger(const std::string& label);

class MailLogger {
public:
    MailLogger(std::shared_ptr<spdlog::logger> outboundLogger, std::shared_ptr<spdlog::logger> inboundLogger);
    virtual ~MailLogger() = default;
    MailLogger(const MailLogger&) = delete;
    MailLogger& operator=(const MailLogger&) = delete;

    // Bytes about to be written (decoded as UTF-8 with replacement).
    void writeOutbound(std::string_view bytes) const;
    // A file sent without passing through memory.
    void writeOutboundFileRegion() const;
    // One inbound message seen.
    void readInbound();

    void recordInboundFrame();
    std::mutex& lock() { return lock_; }
    // The caller holds lock(). Emits "Received N redacted protocol response
    // frame(s)" when N > 0 and the inbound logger is at trace; always resets.
    void flushInboundBuffer();
    // Takes lock() around flushInboundBuffer().
    void flushInboundFrames();

    const std::shared_ptr<spdlog::logger>& outboundLogger() const { return outboundLogger_; }
    const std::shared_ptr<spdlog::logger>& inboundLogger() const { return inboundLogger_; }

protected:
    virtual std::string redactedLine(std::string_view text) const = 0;
    // Called for every outbound write at any level, so that a protocol can
    // follow what the bytes after this write are; answers whether this
    // write holds only data (logged as a payload, never parsed).
    virtual bool isDataOnlyWrite(std::string_view) const { return false; }
    virtual std::string redactedData(std::string_view text) const { return redactedLine(text); }

private:
    void emitOutbound(std::string_view text) const;

    std::shared_ptr<spdlog::logger> outboundLogger_;
    std::shared_ptr<spdlog::logger> inboundLogger_;
    std::mutex lock_;
    std::int64_t inboundFrameCount_ = 0;
};

class IMAPLogger final : public MailLogger {
public:
    using MailLogger::MailLogger;
    // Labelled "com.plenvia.Ostrel.IMAP_OUT" and "com.plenvia.Ostrel.IMAP_IN".
    IMAPLogger();

protected:
    std::string redactedLine(std::string_view text) const override;
    // A write that follows a synchronising literal's "{n}" starts with the
    // literal's data (a LOGIN password, a message) and is only counted.
    bool isDataOnlyWrite(std::string_view bytes) const override;
    std::string redactedData(std::string_view text) const override;

private:
    mutable std::atomic<bool> literalAnnounced_ = false;
};

class SMTPLogger final : public MailLogger {
public:
    using MailLogger::MailLogger;
    // Labelled "com.plenvia.Ostrel.SMTP_OUT" and "com.plenvia.Ostrel.SMTP_IN".
    SMTPLogger();

protected:
    std::string redactedLine(std::string_view text) const override;
};

} // namespace ostrel::log
