#include "varek/crypto/OpenPGPEngineError.h"

namespace varek::crypto {

namespace {

std::string describe(OpenPGPEngineError::Case errorCase, const std::string& payload) {
    using Case = OpenPGPEngineError::Case;
    switch (errorCase) {
    case Case::unavailable:
    case Case::operationFailed: return payload;
    case Case::keyNotFound: return "OpenPGP key " + payload + " was not found.";
    case Case::privateKeyUnavailable: return "Private OpenPGP key " + payload + " is unavailable or locked.";
    case Case::malformedResponse: return "The OpenPGP engine returned an invalid response.";
    case Case::mixedKeySources: return "All keys used for an OpenPGP operation must come from the same key source.";
    }
    return payload;
}

} // namespace

OpenPGPEngineError::OpenPGPEngineError(Case errorCase, std::string payload)
    : case_(errorCase), payload_(std::move(payload)), description_(describe(case_, payload_)) {}

} // namespace varek::crypto
