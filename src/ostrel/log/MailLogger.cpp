#include "ostrel/log/MailLogger.h"

#include "ostrel/log/ProtocolRedaction.h"

#include <spdlog/spdlog.h>

namespace ostrel::log {

namespace {

// Records name the library as their source and carry no other metadata.
const spdlog::source_loc librarySource{"Ostrel", 0, ""};

bool atTrace(const spdlog::logger& logger) { return logger.level() == spdlog::level::trace; }

} // namespace

std::shared_ptr<spdlog::logger> labelledLogger(const std::string& label) {
    static std::mutex creation;
    std::lock_guard held(creation);
    if (auto existing = spdlog::get(label)) {
        return existing;
    }
    const auto fallback = spdlog::default_logger();
    auto created = std::make_shared<spdlog::logger>(label, fallback->sinks().begin(), fallback->sinks().end());
    created->set_level(fallback->level());
    spdlog::register_logger(created);
    return created;
}

MailLogger::MailLogger(std::shared_ptr<spdlog::logger> outboundLogger, std::shared_ptr<spdlog::logger> inboundLogger)
    : outboundLogger_(std::move(outboundLogger)), inboundLogger_(std::move(inboundLogger)) {}

void MailLogger::emitOutbound(std::string_view text) const {
    outboundLogger_->log(librarySource, spdlog::level::trace, redactedLine(text));
}

void MailLogger::writeOutbound(std::string_view bytes) const {
    bool dataOnly = isDataOnlyWrite(bytes);
    if (!atTrace(*outboundLogger_)) {
        return;
    }
    if (dataOnly) {
        outboundLogger_->log(librarySource, spdlog::level::trace, redactedData(bytes));
        return;
    }
    emitOutbound(outboundText(bytes));
}

void MailLogger::writeOutboundFileRegion() const {
    if (!atTrace(*outboundLogger_)) {
        return;
    }
    emitOutbound(fileRegionDescription);
}

void MailLogger::readInbound() { recordInboundFrame(); }

void MailLogger::recordInboundFrame() {
    if (!atTrace(*inboundLogger_)) {
        return;
    }
    std::lock_guard held(lock_);
    ++inboundFrameCount_;
}

void MailLogger::flushInboundBuffer() {
    if (inboundFrameCount_ < 1) {
        return;
    }
    if (atTrace(*inboundLogger_)) {
        inboundLogger_->log(librarySource, spdlog::level::trace,
                            "Received " + std::to_string(inboundFrameCount_) + " redacted protocol response frame(s)");
    }
    inboundFrameCount_ = 0;
}

void MailLogger::flushInboundFrames() {
    std::lock_guard held(lock_);
    flushInboundBuffer();
}

IMAPLogger::IMAPLogger()
    : MailLogger(labelledLogger("com.plenvia.Ostrel.IMAP_OUT"), labelledLogger("com.plenvia.Ostrel.IMAP_IN")) {}

std::string IMAPLogger::redactedLine(std::string_view text) const { return redactedIMAPLine(text); }

bool IMAPLogger::isDataOnlyWrite(std::string_view bytes) const {
    return literalAnnounced_.exchange(announcesIMAPLiteral(bytes));
}

std::string IMAPLogger::redactedData(std::string_view text) const { return redactedIMAPPayload(text); }

SMTPLogger::SMTPLogger()
    : MailLogger(labelledLogger("com.plenvia.Ostrel.SMTP_OUT"), labelledLogger("com.plenvia.Ostrel.SMTP_IN")) {}

std::string SMTPLogger::redactedLine(std::string_view text) const { return redactedSMTPLine(text); }

} // namespace ostrel::log
