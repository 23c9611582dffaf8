#pragma once
// Drives the private Secret Service of with-secret-service from a test:
// lock, unlock, create or delete a collection (named by label or by the last
// part of its object path) without a prompt.

#include <cstdlib>
#include <string>

namespace varek::testkit {

inline bool hasPrivateSecretService() { return std::getenv("VAREK_TEST_KEYRING_PASSWORD") != nullptr; }

// True when the command succeeded.
inline bool secretServiceControl(const std::string& command, const std::string& collection = "") {
    std::string line = "/usr/bin/python3 '" VAREK_SOURCE_DIR "/tests/support/secret-service-ctl' " + command;
    if (!collection.empty()) {
        line += " '" + collection + "'";
    }
    return std::system(line.c_str()) == 0;
}

} // namespace varek::testkit
