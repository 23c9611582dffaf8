#pragma once

#include "openpgp/Algorithms.h"
#include "openpgp/SecureBuffer.h"

namespace openpgp {

// OpenPGP's CFB mode without resynchronisation, as secret keys and SEIPD
// version 1 use it.
SecureBuffer cfbEncrypt(SymmetricAlgorithm cipher, ByteView key, ByteView iv, ByteView plaintext);
SecureBuffer cfbDecrypt(SymmetricAlgorithm cipher, ByteView key, ByteView iv, ByteView ciphertext);

// AEAD sealing; the output is ciphertext followed by the 16-byte tag. Open
// throws Error(badChecksum) when the tag does not match and yields nothing.
SecureBuffer aeadSeal(AeadAlgorithm aead, SymmetricAlgorithm cipher, ByteView key, ByteView nonce,
                      ByteView associatedData, ByteView plaintext);
SecureBuffer aeadOpen(AeadAlgorithm aead, SymmetricAlgorithm cipher, ByteView key, ByteView nonce,
                      ByteView associatedData, ByteView sealed);

// HKDF with the given hash (RFC 5869).
SecureBuffer hkdf(HashAlgorithm hash, ByteView secret, ByteView salt, ByteView info, std::size_t size);

} // namespace openpgp
