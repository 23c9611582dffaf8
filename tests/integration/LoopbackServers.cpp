#include "LoopbackServers.h"

#include <gtest/gtest.h>

namespace varek::integration {

namespace {

class LoopbackServers : public ::testing::Environment {
public:
    void SetUp() override {
        sink.start();
        dovecot.start({.relayPort = sink.port()});
    }
    void TearDown() override {
        dovecot.stop();
        sink.stop();
    }

    testkit::SmtpSink sink;
    testkit::DovecotServer dovecot;
};

LoopbackServers* const servers = static_cast<LoopbackServers*>(::testing::AddGlobalTestEnvironment(new LoopbackServers));

} // namespace

testkit::DovecotServer& dovecot() { return servers->dovecot; }
testkit::SmtpSink& smtpSink() { return servers->sink; }

} // namespace varek::integration
