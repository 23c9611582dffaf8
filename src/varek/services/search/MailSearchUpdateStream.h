#pragma once
// The updates of one search page, in order and none dropped. The page feeds
// it; the list reads it. Dropping or terminating the reader's end stops the
// page. Main thread only, so nothing here is locked.

#include "varek/services/search/MailSearchValues.h"

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace varek::services {

class MailSearchUpdateStream {
public:
    struct State {
        std::deque<MailSearchUpdate> buffer;
        bool finished = false;
        bool terminated = false;
        std::function<void()> onTermination;
        std::function<void()> onUpdate;

        void push(MailSearchUpdate update);
        void finish();
    };

    explicit MailSearchUpdateStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
    MailSearchUpdateStream(MailSearchUpdateStream&&) noexcept = default;
    MailSearchUpdateStream& operator=(MailSearchUpdateStream&&) noexcept;
    ~MailSearchUpdateStream();

    // What arrived since the last call, oldest first.
    std::vector<MailSearchUpdate> takeUpdates();
    // No more updates will come.
    bool isFinished() const { return !state_ || state_->finished; }
    // Called on each update and at the end.
    void setOnUpdate(std::function<void()> callback) { state_->onUpdate = std::move(callback); }
    // Stops listening; the page is cancelled.
    void terminate();

private:
    std::shared_ptr<State> state_;
};

} // namespace varek::services
