#include "openpgp/StringToKey.h"

#include "openpgp/ByteReader.h"
#include "openpgp/Error.h"
#include "openpgp/Hash.h"

#include <argon2.h>

#include <algorithm>
#include <string>

namespace openpgp {

namespace {

[[noreturn]] void unsupported(const std::string& what) { throw Error(ErrorCode::unsupported, what); }

SecureBuffer hashedKey(const StringToKey& s2k, ByteView passphrase, std::size_t keySize) {
    std::size_t digestSize = hashSize(s2k.hash);
    if (digestSize == 0) {
        unsupported("Unsupported string-to-key hash");
    }
    SecureBuffer material;
    material.append(s2k.salt);
    material.append(passphrase);
    std::size_t total = material.size();
    if (s2k.type == StringToKey::Type::iteratedSalted) {
        total = std::max(total, s2k.iterationCount());
    }
    // Hashing a long run of repetitions at once costs far fewer calls than
    // feeding the salt and passphrase one pair at a time.
    SecureBuffer run;
    if (!material.empty()) {
        std::size_t copies = std::max<std::size_t>(1, 65536 / material.size());
        run.reserve(copies * material.size());
        for (std::size_t i = 0; i < copies; ++i) {
            run.append(material);
        }
    }
    SecureBuffer out;
    for (std::size_t round = 0; out.size() < keySize; ++round) {
        Hash hash(s2k.hash);
        for (std::size_t i = 0; i < round; ++i) {
            hash.update(std::uint8_t{0});
        }
        std::size_t left = total;
        while (left > 0) {
            std::size_t chunk = std::min(left, run.size());
            hash.update(run.view().first(chunk));
            left -= chunk;
        }
        Bytes digest = hash.finish();
        out.append(digest);
        wipe(digest);
    }
    out.resize(keySize);
    return out;
}

} // namespace

std::size_t StringToKey::iterationCount() const noexcept {
    return std::size_t{16u + (codedCount & 15u)} << ((codedCount >> 4) + 6);
}

SecureBuffer StringToKey::deriveKey(ByteView passphrase, std::size_t keySize) const {
    switch (type) {
    case Type::simple:
    case Type::salted:
    case Type::iteratedSalted: return hashedKey(*this, passphrase, keySize);
    case Type::argon2: {
        SecureBuffer out(keySize);
        int result = argon2id_hash_raw(passes, std::uint32_t{1} << memoryExponent, parallelism, passphrase.data(),
                                       passphrase.size(), salt.data(), salt.size(), out.data(), out.size());
        if (result != ARGON2_OK) {
            throw Error(ErrorCode::cryptoFailure, std::string("Argon2 failed: ") + argon2_error_message(result));
        }
        return out;
    }
    case Type::gnu: break;
    }
    unsupported("The secret key is not stored here (GNU stub)");
}

StringToKey StringToKey::read(ByteReader& reader, const Limits& limits) {
    StringToKey s2k;
    s2k.type = static_cast<Type>(reader.byte());
    switch (s2k.type) {
    case Type::simple: s2k.hash = static_cast<HashAlgorithm>(reader.byte()); break;
    case Type::salted:
    case Type::iteratedSalted: {
        s2k.hash = static_cast<HashAlgorithm>(reader.byte());
        ByteView salt = reader.take(8);
        s2k.salt.assign(salt.begin(), salt.end());
        if (s2k.type == Type::iteratedSalted) {
            s2k.codedCount = reader.byte();
        }
        break;
    }
    case Type::argon2: {
        ByteView salt = reader.take(16);
        s2k.salt.assign(salt.begin(), salt.end());
        s2k.passes = reader.byte();
        s2k.parallelism = reader.byte();
        s2k.memoryExponent = reader.byte();
        unsigned minimum = 3;
        while ((1u << (minimum - 3)) < s2k.parallelism && minimum < 32) {
            ++minimum;
        }
        if (s2k.passes == 0 || s2k.parallelism == 0 || s2k.memoryExponent < minimum || s2k.memoryExponent > 31) {
            throw Error(ErrorCode::malformed, "Invalid Argon2 parameters");
        }
        if (s2k.memoryExponent > limits.maximumArgon2MemoryExponent) {
            throw Error(ErrorCode::limitExceeded, "Argon2 memory exceeds the limit");
        }
        break;
    }
    case Type::gnu: {
        s2k.hash = static_cast<HashAlgorithm>(reader.byte());
        ByteView magic = reader.take(3);
        if (magic[0] != 'G' || magic[1] != 'N' || magic[2] != 'U') {
            unsupported("Unsupported private string-to-key extension");
        }
        // 1 (mode 1001): no secret at all; 2 (mode 1002): kept on a card.
        s2k.gnuMode = reader.byte();
        break;
    }
    default: unsupported("Unsupported string-to-key type " + std::to_string(static_cast<int>(s2k.type)));
    }
    return s2k;
}

void StringToKey::write(Bytes& out) const {
    out.push_back(static_cast<std::uint8_t>(type));
    switch (type) {
    case Type::simple: out.push_back(static_cast<std::uint8_t>(hash)); break;
    case Type::salted:
    case Type::iteratedSalted:
        out.push_back(static_cast<std::uint8_t>(hash));
        out.insert(out.end(), salt.begin(), salt.end());
        if (type == Type::iteratedSalted) {
            out.push_back(codedCount);
        }
        break;
    case Type::argon2:
        out.insert(out.end(), salt.begin(), salt.end());
        out.push_back(passes);
        out.push_back(parallelism);
        out.push_back(memoryExponent);
        break;
    case Type::gnu:
        out.push_back(static_cast<std::uint8_t>(hash));
        out.insert(out.end(), {'G', 'N', 'U', gnuMode});
        break;
    }
}

StringToKey StringToKey::iterated(HashAlgorithm hash, std::uint8_t codedCount) {
    StringToKey s2k;
    s2k.type = Type::iteratedSalted;
    s2k.hash = hash;
    SecureBuffer salt = SecureBuffer::random(8);
    s2k.salt.assign(salt.data(), salt.data() + salt.size());
    s2k.codedCount = codedCount;
    return s2k;
}

StringToKey StringToKey::argon2(std::uint8_t passes, std::uint8_t parallelism, std::uint8_t memoryExponent) {
    StringToKey s2k;
    s2k.type = Type::argon2;
    SecureBuffer salt = SecureBuffer::random(16);
    s2k.salt.assign(salt.data(), salt.data() + salt.size());
    s2k.passes = passes;
    s2k.parallelism = parallelism;
    s2k.memoryExponent = memoryExponent;
    return s2k;
}

} // namespace openpgp
