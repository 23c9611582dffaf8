#include "varek/services/search/MailSearchUpdateStream.h"

namespace varek::services {

void MailSearchUpdateStream::State::push(MailSearchUpdate update) {
    if (finished || terminated) return;
    buffer.push_back(std::move(update));
    if (onUpdate) onUpdate();
}

void MailSearchUpdateStream::State::finish() {
    if (finished) return;
    finished = true;
    onTermination = nullptr;
    if (onUpdate) onUpdate();
}

MailSearchUpdateStream& MailSearchUpdateStream::operator=(MailSearchUpdateStream&& other) noexcept {
    if (this != &other) {
        terminate();
        state_ = std::move(other.state_);
    }
    return *this;
}

MailSearchUpdateStream::~MailSearchUpdateStream() { terminate(); }

std::vector<MailSearchUpdate> MailSearchUpdateStream::takeUpdates() {
    std::vector<MailSearchUpdate> updates;
    if (!state_) return updates;
    updates.assign(std::make_move_iterator(state_->buffer.begin()), std::make_move_iterator(state_->buffer.end()));
    state_->buffer.clear();
    return updates;
}

void MailSearchUpdateStream::terminate() {
    if (!state_ || state_->terminated) return;
    state_->terminated = true;
    state_->onUpdate = nullptr;
    if (auto stop = std::move(state_->onTermination)) stop();
}

} // namespace varek::services
