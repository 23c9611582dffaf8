#include "openpgp/KeyGeneration.h"

#include "openpgp/Certification.h"
#include "openpgp/Error.h"

#include <ctime>

namespace openpgp {

Preferences Preferences::rfc4880() {
    Preferences preferences;
    preferences.symmetric = {SymmetricAlgorithm::aes256, SymmetricAlgorithm::aes192, SymmetricAlgorithm::aes128};
    preferences.hash = {HashAlgorithm::sha256, HashAlgorithm::sha384, HashAlgorithm::sha512, HashAlgorithm::sha224};
    preferences.compression = {CompressionAlgorithm::zlib, CompressionAlgorithm::zip,
                               CompressionAlgorithm::uncompressed};
    preferences.features = 0x01;
    return preferences;
}

Preferences Preferences::rfc9580() {
    Preferences preferences;
    preferences.symmetric = {SymmetricAlgorithm::aes256, SymmetricAlgorithm::aes128};
    preferences.hash = {HashAlgorithm::sha512, HashAlgorithm::sha384, HashAlgorithm::sha256};
    preferences.compression = {CompressionAlgorithm::zlib, CompressionAlgorithm::uncompressed};
    preferences.aeadSuites = {{SymmetricAlgorithm::aes256, AeadAlgorithm::ocb},
                              {SymmetricAlgorithm::aes128, AeadAlgorithm::ocb}};
    preferences.features = 0x01 | 0x08;
    return preferences;
}

Key generateKey(const KeyGenerationOptions& options) {
    if (options.version != 4 && options.version != 6) {
        throw Error(ErrorCode::invalidArgument, "Keys are generated in version 4 or 6 only");
    }
    if (options.userId.find('\0') != std::string::npos) {
        throw Error(ErrorCode::invalidArgument, "A user ID cannot contain NUL");
    }
    if (options.userId.empty() && options.version != 6) {
        throw Error(ErrorCode::invalidArgument, "A version 4 key needs a user ID");
    }
    SignatureConfig config = options.config;
    if (config.time == 0) {
        config.time = static_cast<std::uint32_t>(std::time(nullptr));
    }
    Key key;
    key.primary = generateKeyPacket(options.primaryType, options.rsaBits, options.version, config.time, false);
    if (!isSigningAlgorithm(key.primary.algorithm)) {
        throw Error(ErrorCode::invalidArgument, "The primary key must be able to sign");
    }
    if (options.version == 6) {
        addDirectKeySignature(key, selfSignatureTemplate(key, SignatureType::directKey, config,
                                                         keyFlagCertify | keyFlagSign));
    }
    if (!options.userId.empty()) {
        addUserId(key, options.userId, config, true);
    }
    addSubkey(key, options.subkeyType, options.rsaBits, false, config);
    return key;
}

} // namespace openpgp
