#pragma once
// The one Dovecot of the view-model suite, started on first use. Its tests
// keep to users of their own (the sidebar's bob, the account set-up's
// alice), so they share it rather than each starting one.

#include "support/DovecotServer.h"

namespace varek::viewmodels::fixtures {

inline testkit::DovecotServer& kitDovecot() {
    static testkit::DovecotServer server;
    static const bool started = (server.start(), true);
    (void)started;
    return server;
}

} // namespace varek::viewmodels::fixtures
