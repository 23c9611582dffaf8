#pragma once
// A failure of one bridge operation. Its text is the English sentence that
// the response carries in `error`; nothing else of it crosses the C interface.

#include <stdexcept>
#include <string>

namespace openpgp::bridge {

class BridgeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "%w": the message followed by the library's own description of the fault.
[[noreturn]] void failWrapping(const std::string& message, const std::exception& underlying);

} // namespace openpgp::bridge
