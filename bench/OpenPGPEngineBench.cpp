// Decrypting and verifying 1,000 small signed messages through the embedded
// engine (vault lookup, opening the sealed key, the passphrase from the
// Secret Service, the bridge) against the bridge alone, handed the same key,
// passphrase and verification key directly. The ratio is what the engine and
// its vault add.
//
// Equal-work contract: both sides decrypt the same messages with the same
// key and must return the same plaintext with a valid signature.

#include "varek/crypto/EmbeddedOpenPGPEngine.h"
#include "varek/foundation/Base64.h"
#include "varek/platform/SecretServiceKeychain.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace {

using namespace varek::crypto;
using Clock = std::chrono::steady_clock;

// A smoke run decrypts a few: a thousand take minutes on either side.
int messageCount() { return varek::bench::smoke() ? 10 : 1000; }
const std::string passphrase = "bench passphrase of enough length";

template <typename T>
T run(boost::asio::awaitable<T> operation) {
    boost::asio::io_context io;
    std::exception_ptr failure;
    std::optional<T> result;
    boost::asio::co_spawn(io, std::move(operation), [&](std::exception_ptr error, auto&&... value) {
        failure = error;
        if (!error) result.emplace(std::move(value)...);
    });
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

struct Setup {
    std::filesystem::path folder;
    std::shared_ptr<varek::platform::SecretServiceKeychain> keychain;
    std::unique_ptr<OpenPGPKeyVault> vault;
    std::unique_ptr<EmbeddedOpenPGPEngine> engine;
    std::string fingerprint;
    std::string privateKey; // base64 of the armored block, as the bridge takes it
    std::string publicKey;
    std::vector<std::string> messages;

    Setup() {
        char pattern[] = "/tmp/varek-engine-bench-XXXXXX";
        folder = mkdtemp(pattern);
        keychain = std::make_shared<varek::platform::SecretServiceKeychain>("com.tl7-kobalt.varek.bench");
        vault = std::make_unique<OpenPGPKeyVault>(folder / "KeyVault.json",
                                                  std::make_shared<KeychainOpenPGPVaultSecretStore>(keychain));
        engine = std::make_unique<EmbeddedOpenPGPEngine>(*vault);
        fingerprint = run(engine->generateKey("Bench", "bench@example.org", passphrase, std::nullopt));
        privateKey = varek::foundation::base64Encoded(run(engine->exportPrivateKeyBackup(fingerprint)));
        publicKey = varek::foundation::base64Encoded(run(engine->exportPublicKey(fingerprint)));
        for (int i = 0; i < messageCount(); ++i) {
            messages.push_back(run(engine->encrypt("Message " + std::to_string(i) + ": a short note.\n",
                                                   {fingerprint}, fingerprint, false, false)));
        }
    }
    ~Setup() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

OpenPGPDecryptionOutcome throughEngine(const std::string& message) { return run(setup().engine->decrypt(message)); }

EmbeddedOpenPGPBridge::Response throughBridge(const std::string& message) {
    EmbeddedOpenPGPBridge::Request request("decrypt");
    request.data = varek::foundation::base64Encoded(message);
    request.privateKeys = std::vector<std::string>{setup().privateKey};
    request.passphrases = std::vector<std::string>{varek::foundation::base64Encoded(passphrase)};
    request.keys = std::vector<std::string>{setup().publicKey};
    return EmbeddedOpenPGPBridge::execute(request);
}

void requireSameWork() {
    varek::bench::requireEqualWork("decrypt-verify-1000", [] {
        const auto& message = setup().messages.front();
        const auto engine = throughEngine(message);
        const auto bridge = throughBridge(message);
        if (!engine.signatureValid || !bridge.signatureValid.value_or(false)) return std::string("a signature failed");
        if (varek::foundation::base64Encoded(engine.data) != bridge.data.value_or("")) {
            return std::string("the plaintexts differ");
        }
        return std::string();
    });
}

void engineSide(benchmark::State& state) {
    requireSameWork();
    for (auto _ : state) {
        for (const auto& message : setup().messages) benchmark::DoNotOptimize(throughEngine(message));
    }
}

void bridgeSide(benchmark::State& state) {
    requireSameWork();
    for (auto _ : state) {
        for (const auto& message : setup().messages) benchmark::DoNotOptimize(throughBridge(message));
    }
}

BENCHMARK(engineSide)->Name("decrypt-verify-1000/varek")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bridgeSide)->Name("decrypt-verify-1000/reference")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // Never the user's own keyring: without the kit's private Secret Service
    // the program runs itself again inside one.
    if (std::getenv("VAREK_TEST_KEYRING_PASSWORD") == nullptr) {
        static char wrapper[] = VAREK_SOURCE_DIR "/tests/support/with-secret-service";
        static char self[4096] = {};
        if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
            std::fprintf(stderr, "cannot find this program\n");
            return 1;
        }
        std::vector<char*> args{wrapper, self};
        args.insert(args.end(), argv + 1, argv + argc);
        args.push_back(nullptr);
        execv(wrapper, args.data());
        std::perror("with-secret-service");
        return 1;
    }
    return varek::bench::benchMain(argc, argv);
}
