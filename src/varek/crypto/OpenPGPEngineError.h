#pragma once
// The one error type of both OpenPGP engines and the layers they own (the
// embedded bridge's caller, the key vault). It carries only a user-facing
// description; failure reason and recovery hint stay empty.

#include <exception>
#include <string>

namespace varek::crypto {

class OpenPGPEngineError : public std::exception {
public:
    enum class Case {
        unavailable,
        operationFailed,
        keyNotFound,
        privateKeyUnavailable,
        malformedResponse,
        mixedKeySources
    };

    static OpenPGPEngineError unavailable(std::string message) { return {Case::unavailable, std::move(message)}; }
    static OpenPGPEngineError operationFailed(std::string message) {
        return {Case::operationFailed, std::move(message)};
    }
    static OpenPGPEngineError keyNotFound(std::string fingerprint) {
        return {Case::keyNotFound, std::move(fingerprint)};
    }
    // `designation` is a fingerprint or whatever else names the key to the user.
    static OpenPGPEngineError privateKeyUnavailable(std::string designation) {
        return {Case::privateKeyUnavailable, std::move(designation)};
    }
    static OpenPGPEngineError malformedResponse() { return {Case::malformedResponse, {}}; }
    static OpenPGPEngineError mixedKeySources() { return {Case::mixedKeySources, {}}; }

    Case errorCase() const { return case_; }
    // The message, fingerprint or key designation the case was made with.
    const std::string& payload() const { return payload_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    OpenPGPEngineError(Case errorCase, std::string payload);

    Case case_;
    std::string payload_;
    std::string description_;
};

} // namespace varek::crypto
