#pragma once

#include <cstdint>

namespace varek::testkit {

// A TCP port on 127.0.0.1 that was free a moment ago. Another process may
// take it before the caller binds it: servers that can bind port 0 should,
// and the kit's server scripts retry on a clash.
std::uint16_t freePort();

} // namespace varek::testkit
