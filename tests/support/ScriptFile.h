#pragma once

#include <string>
#include <vector>

namespace varek::testkit {

// Writes the steps of a scripted server as its JSON script file (a list per
// accepted connection) under /tmp and returns the path; the caller removes
// it. Throws std::runtime_error when the file cannot be made.
std::string writeScriptFile(const std::string& prefix, const std::vector<std::vector<std::string>>& connections);

// The lines of a scripted server's client log.
std::vector<std::string> readLines(const std::string& path);

} // namespace varek::testkit
