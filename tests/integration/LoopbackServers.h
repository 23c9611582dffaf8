#pragma once

#include "varek/foundation/NetworkRuntime.h"
#include "varek/foundation/Task.h"

#include "support/DovecotServer.h"
#include "support/SmtpSink.h"

namespace varek::integration {

// The servers of this suite, started once before the first test and stopped
// after the last: an SMTP sink, and Dovecot whose submission relays to it.
testkit::DovecotServer& dovecot();
testkit::SmtpSink& smtpSink();

// Runs `work` as a task on a network runtime and returns its value or
// rethrows its failure.
template <typename T>
T runTask(asio::awaitable<T> work) {
    foundation::NetworkRuntime runtime(1);
    return foundation::spawnTask(runtime.executor(), std::move(work)).waitBlocking();
}

} // namespace varek::integration
