#pragma once

#include <stdexcept>
#include <string>

namespace openpgp {

enum class ErrorCode {
    malformed,       // bytes that are not what they claim to be
    truncated,       // input ended inside a structure
    limitExceeded,   // a named limit of Limits was passed
    unsupported,     // a well-formed construct this library does not handle
    badChecksum,     // armor CRC-24 or secret-key check value mismatch
    wrongPassphrase, // the passphrase does not open the secret key
    badSignature,    // a signature does not verify
    missingSecret,   // an operation needs secret material the key lacks or keeps locked
    invalidArgument, // the caller asked for something impossible
    cryptoFailure,   // the underlying primitive failed
};

// The one exception type of the library; what() is an English sentence
// suitable for a user-facing "%w".
class Error : public std::runtime_error {
public:
    Error(ErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    ErrorCode code() const noexcept { return code_; }

private:
    ErrorCode code_;
};

[[noreturn]] inline void malformed(const std::string& what) { throw Error(ErrorCode::malformed, what); }

} // namespace openpgp
