// The OpenPGP library and bridge against the peers people already use, on
// the same work: key generation, unlocking a protected key, and inspecting a
// keyring export. The peers run as processes; each process side's time has
// the peer's own start-up (the same command on trivial input, measured
// before the run) taken off, so the ratio compares the OpenPGP work.
//
// gpg 2.2 and sq 0.27 make no version 6 keys and know no Argon2: the
// version 6 Ed25519 generation is set against their Curve25519 version 4
// keys (the same curve work), and the Argon2 unlock against OpenPGP.js 6,
// the version 6 peer of the interop tests.

#include "openpgp/Armor.h"
#include "openpgp/Key.h"
#include "openpgp/KeyGeneration.h"
#include "openpgp/bridge/VarekOpenPGPBridge.h"

#include "BenchSupport.h"
#include "PeerWorkspace.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string npmFolder = std::string(VAREK_BINARY_DIR) + "/npm";
const std::string peerScript = std::string(VAREK_SOURCE_DIR) + "/tests/openpgp/bridge/openpgpjs-peer.mjs";
constexpr const char* passphrase = "bench passphrase";
constexpr std::size_t keyringSize = 1000;

std::uint32_t now() { return static_cast<std::uint32_t>(std::time(nullptr)); }

// A workspace whose GnuPG agent caches nothing and protects with the same
// iterated count as the library's version 4 profile, so a gpg unlock and
// ours hash the same number of bytes.
class Workspace : public varek::bench::PeerWorkspace {
public:
    Workspace() : PeerWorkspace("varek-bench", "VAREK_NPM='" + npmFolder + "' ") {
        write("gnupg/gpg-agent.conf", "default-cache-ttl 0\nmax-cache-ttl 0\ns2k-count 16777216\n");
    }
};

// A version 6 Ed25519 key with an X25519 subkey, as the RFC 9580 profile
// makes them.
openpgp::KeyGenerationOptions modernKeyOptions() {
    openpgp::KeyGenerationOptions options;
    options.version = 6;
    options.primaryType = openpgp::KeyType::ed25519;
    options.subkeyType = openpgp::KeyType::x25519;
    options.userId = "Bench <bench@example.org>";
    options.config.hash = openpgp::HashAlgorithm::sha512;
    options.config.preferences = openpgp::Preferences::rfc9580();
    options.config.time = now();
    return options;
}

std::string gpg(const std::string& arguments, const char* secret = "") {
    return "gpg --batch --yes --no-tty --pinentry-mode loopback --passphrase '" + std::string(secret) + "' " +
           arguments;
}

std::string fingerprintOf(const Workspace& space, const std::string& userId) {
    space.run(gpg("--with-colons --list-keys '" + userId + "'"));
    const auto listing = space.read(".out");
    const auto at = listing.find("fpr:::::::::");
    return listing.substr(at + 12, 40);
}

std::string bridgeCall(const std::string& request) {
    char* response = VarekOpenPGPExecute(request.c_str());
    std::string text = response != nullptr ? response : "";
    VarekOpenPGPFree(response);
    return text;
}

bool succeeded(const std::string& response) { return response.find("\"ok\":true") != std::string::npos; }

std::string base64Of(const std::string& text) { return openpgp::base64Encode(openpgp::view(text)); }

struct Fixture {
    Workspace space;
    double gpgStartup = 0;
    double sqStartup = 0;
    double nodeReadArgon2 = 0; // node start-up, module load and key parse, no unlock
    double gpgSignUnprotected = 0;
    double sqInspectOne = 0;
    double gpgShowOne = 0;
    std::string argon2Request;
    std::string iteratedRequest;
    std::string lockedFingerprint;
    std::vector<std::string> inspectRequests;

    Fixture() {
        if (!fs::exists(npmFolder + "/node_modules/openpgp/package.json")) {
            space.run("npm install --prefix '" + npmFolder + "' openpgp@6");
        }
        gpgStartup = space.startup(gpg("--list-keys"));
        sqStartup = space.startup("sq inspect --help");

        // A version 6 key under the profile's Argon2 and OCB protection.
        auto argon2Key = openpgp::generateKey(modernKeyOptions());
        argon2Key.protect(openpgp::view(passphrase), openpgp::KeyProtection::rfc9580());
        space.write("argon2.asc", argon2Key.armored(true));
        argon2Request = R"({"operation":"validatePrivateKey","signerKey":")" + base64Of(argon2Key.armored(true)) +
                        R"(","signerPassphrase":")" + base64Of(passphrase) + "\"}";
        nodeReadArgon2 = space.startup("node '" + peerScript + "' read argon2.asc");

        // A gpg key under iterated and salted protection, and its unprotected
        // twin whose signing time is the part of gpg's unlock that is not
        // the unlock.
        space.run(gpg("--quick-gen-key 'Locked <locked@example.org>' ed25519 cert,sign never", passphrase));
        space.run(gpg("--quick-gen-key 'Open <open@example.org>' ed25519 cert,sign never"));
        lockedFingerprint = fingerprintOf(space, "Locked <locked@example.org>");
        space.run(gpg("--armor --export-secret-keys " + lockedFingerprint, passphrase));
        iteratedRequest = R"({"operation":"validatePrivateKey","signerKey":")" + base64Of(space.read(".out")) +
                          R"(","signerPassphrase":")" + base64Of(passphrase) + "\"}";
        space.write("note.txt", "note\n");
        gpgSignUnprotected = space.startup(gpg("-u '<open@example.org>' --sign -o - note.txt"));

        // A keyring export of 1,000 public keys, and each key on its own as
        // the application hands them to the bridge.
        std::string keyring;
        for (std::size_t i = 0; i < keyringSize; ++i) {
            openpgp::KeyGenerationOptions options;
            options.primaryType = openpgp::KeyType::eddsaLegacy;
            options.subkeyType = openpgp::KeyType::ecdhCurve25519Legacy;
            options.userId = "Person " + std::to_string(i) + " <p" + std::to_string(i) + "@example.org>";
            options.config.time = now();
            const auto bytes = openpgp::generateKey(options).serialize(false);
            const std::string key(bytes.begin(), bytes.end());
            keyring += key;
            inspectRequests.push_back(R"({"operation":"inspect","keys":[")" + base64Of(key) + "\"]}");
            if (i == 0) space.write("one.pgp", key);
        }
        space.write("keyring.pgp", keyring);
        sqInspectOne = space.startup("sq inspect one.pgp");
        gpgShowOne = space.startup(gpg("--with-colons --show-keys one.pgp"));
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// Times one peer command per iteration with its start-up taken off.
void runPeer(benchmark::State& state, const std::string& command, double startup) {
    const auto& space = fixture().space;
    for (auto _ : state)
        state.SetIterationTime(std::max(space.timed(command) - startup, 1e-6));
}

int countOf(const std::string& text, const std::string& needle) {
    int count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// --- key generation --------------------------------------------------------

void generateRsa(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        openpgp::KeyGenerationOptions options;
        options.userId = "Bench <bench@example.org>";
        options.config.time = now();
        auto key = openpgp::generateKey(options);
        benchmark::DoNotOptimize(key);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void generateV6(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        auto key = openpgp::generateKey(modernKeyOptions());
        benchmark::DoNotOptimize(key);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

// Both sides make a primary key and one encryption subkey of the kind
// named; the peer's own output is read back to show it did.
void checkGeneration(const std::string& caseName, const std::string& peerCommand, const std::string& listing,
                     const std::string& expected) {
    varek::bench::requireEqualWork(caseName, [&] {
        auto& f = fixture();
        if (f.space.run(peerCommand) != 0 || f.space.run(listing) != 0) return std::string("the peer failed");
        const auto out = f.space.read(".out");
        return out.find(expected) != std::string::npos ? std::string() : "the peer's key lacks \"" + expected + "\"";
    });
}

std::string gpgGenerate(const std::string& algorithms, const std::string& userId) {
    return gpg("--default-new-key-algo '" + algorithms + "' --quick-gen-key '" + userId + "' default default never");
}
const std::string rsaAlgorithms = "rsa3072/cert,sign+rsa3072/encr";
const std::string cvAlgorithms = "ed25519/cert,sign+cv25519/encr";
const std::string sqRsa =
    "sq --force key generate --cipher-suite rsa3k --cannot-sign --cannot-authenticate --userid '<rsa@example.org>' "
    "--export rsa.pgp";
const std::string sqCv =
    "sq --force key generate --cipher-suite cv25519 --cannot-sign --cannot-authenticate --userid '<cv@example.org>' "
    "--export cv.pgp";

void gpgGeneration(benchmark::State& state, const std::string& algorithms) {
    auto& f = fixture();
    // One user ID per key across repetitions, so gpg never meets a name twice.
    static int serial = 0;
    for (auto _ : state) {
        const auto command = gpgGenerate(algorithms, "Gen " + std::to_string(serial++) + " <gen@example.org>");
        state.SetIterationTime(std::max(f.space.timed(command) - f.gpgStartup, 1e-6));
    }
}

void rsaVarekVsGpg(benchmark::State& state) {
    checkGeneration("rsa3072-v4-generate-vs-gpg", gpgGenerate(rsaAlgorithms, "Check <rsa@example.org>"),
                    gpg("--with-colons --list-keys '<rsa@example.org>'"), "sub:u:3072:1:");
    generateRsa(state);
}
void rsaGpg(benchmark::State& state) { gpgGeneration(state, rsaAlgorithms); }
void rsaVarekVsSq(benchmark::State& state) {
    checkGeneration("rsa3072-v4-generate-vs-sq", sqRsa, "sq inspect rsa.pgp", "Public-key size: 3072 bits");
    generateRsa(state);
}
void rsaSq(benchmark::State& state) { runPeer(state, sqRsa, fixture().sqStartup); }
void v6VarekVsSq(benchmark::State& state) {
    checkGeneration("ed25519-v6-generate-vs-sq", sqCv, "sq inspect cv.pgp", "Public-key algo: ECDH");
    generateV6(state);
}
void cv25519Sq(benchmark::State& state) { runPeer(state, sqCv, fixture().sqStartup); }
void v6VarekVsGpg(benchmark::State& state) {
    checkGeneration("ed25519-v6-generate-vs-gpg", gpgGenerate(cvAlgorithms, "Check <cv@example.org>"),
                    gpg("--with-colons --list-keys '<cv@example.org>'"), "sub:u:255:18:");
    generateV6(state);
}
void cv25519Gpg(benchmark::State& state) { gpgGeneration(state, cvAlgorithms); }

// --- unlocking ---------------------------------------------------------------

void unlock(benchmark::State& state, const std::string& request) {
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto response = bridgeCall(request);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!succeeded(response)) state.SkipWithError(response.c_str());
    }
}

void argon2Varek(benchmark::State& state) {
    varek::bench::requireEqualWork("argon2-unlock-vs-openpgpjs", [] {
        auto& f = fixture();
        if (!succeeded(bridgeCall(f.argon2Request))) return std::string("the bridge did not unlock the key");
        if (f.space.run("node '" + peerScript + "' read argon2.asc '" + passphrase + "'") != 0 ||
            f.space.read(".out").find("\"decrypted\":true") == std::string::npos) {
            return std::string("OpenPGP.js did not unlock the key");
        }
        return std::string();
    });
    unlock(state, fixture().argon2Request);
}
void argon2Node(benchmark::State& state) {
    runPeer(state, "node '" + peerScript + "' read argon2.asc '" + passphrase + "'", fixture().nodeReadArgon2);
}

void iteratedVarek(benchmark::State& state) {
    varek::bench::requireEqualWork("iterated-s2k-unlock-vs-gpg", [] {
        auto& f = fixture();
        if (!succeeded(bridgeCall(f.iteratedRequest))) return std::string("the bridge did not unlock the key");
        if (f.space.run(gpg("-u " + f.lockedFingerprint + " --sign -o - note.txt", passphrase)) != 0) {
            return std::string("gpg did not unlock the key");
        }
        return std::string();
    });
    unlock(state, fixture().iteratedRequest);
}
void iteratedGpg(benchmark::State& state) {
    auto& f = fixture();
    runPeer(state, gpg("-u " + f.lockedFingerprint + " --sign -o - note.txt", passphrase), f.gpgSignUnprotected);
}

// --- keyring inspection -------------------------------------------------------

void inspectVarek(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        std::size_t inspected = 0;
        for (const auto& request : fixture().inspectRequests)
            inspected += succeeded(bridgeCall(request));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (inspected != keyringSize) state.SkipWithError("a key did not inspect");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keyringSize));
}

void inspectVarekVsSq(benchmark::State& state) {
    varek::bench::requireEqualWork("keyring-1000-inspect-vs-sq", [] {
        auto& f = fixture();
        f.space.run("sq inspect keyring.pgp");
        const int seen = countOf(f.space.read(".out"), "Fingerprint:");
        return seen == int(keyringSize) ? std::string() : "sq listed " + std::to_string(seen) + " keys";
    });
    inspectVarek(state);
}
void inspectSq(benchmark::State& state) {
    runPeer(state, "sq inspect keyring.pgp", fixture().sqInspectOne);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keyringSize));
}
void inspectVarekVsGpg(benchmark::State& state) {
    varek::bench::requireEqualWork("keyring-1000-inspect-vs-gpg", [] {
        auto& f = fixture();
        f.space.run(gpg("--with-colons --show-keys keyring.pgp"));
        const int seen = countOf(f.space.read(".out"), "\npub:") + (f.space.read(".out").rfind("pub:", 0) == 0);
        return seen == int(keyringSize) ? std::string() : "gpg listed " + std::to_string(seen) + " keys";
    });
    inspectVarek(state);
}
void inspectGpg(benchmark::State& state) {
    runPeer(state, gpg("--with-colons --show-keys keyring.pgp"), fixture().gpgShowOne);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keyringSize));
}

#define PEER_CASE(function, name) BENCHMARK(function)->Name(name)->UseManualTime()->Unit(benchmark::kMillisecond)

PEER_CASE(rsaVarekVsGpg, "rsa3072-v4-generate-vs-gpg/varek")->Iterations(2);
PEER_CASE(rsaGpg, "rsa3072-v4-generate-vs-gpg/reference")->Iterations(2);
PEER_CASE(rsaVarekVsSq, "rsa3072-v4-generate-vs-sq/varek")->Iterations(2);
PEER_CASE(rsaSq, "rsa3072-v4-generate-vs-sq/reference")->Iterations(2);
PEER_CASE(v6VarekVsSq, "ed25519-v6-generate-vs-sq/varek")->Iterations(20);
PEER_CASE(cv25519Sq, "ed25519-v6-generate-vs-sq/reference")->Iterations(20);
PEER_CASE(v6VarekVsGpg, "ed25519-v6-generate-vs-gpg/varek")->Iterations(10);
PEER_CASE(cv25519Gpg, "ed25519-v6-generate-vs-gpg/reference")->Iterations(10);
PEER_CASE(argon2Varek, "argon2-unlock-vs-openpgpjs/varek")->Iterations(3);
PEER_CASE(argon2Node, "argon2-unlock-vs-openpgpjs/reference")->Iterations(3);
PEER_CASE(iteratedVarek, "iterated-s2k-unlock-vs-gpg/varek")->Iterations(5);
PEER_CASE(iteratedGpg, "iterated-s2k-unlock-vs-gpg/reference")->Iterations(5);
PEER_CASE(inspectVarekVsSq, "keyring-1000-inspect-vs-sq/varek")->Iterations(2);
PEER_CASE(inspectSq, "keyring-1000-inspect-vs-sq/reference")->Iterations(2);
PEER_CASE(inspectVarekVsGpg, "keyring-1000-inspect-vs-gpg/varek")->Iterations(2);
PEER_CASE(inspectGpg, "keyring-1000-inspect-vs-gpg/reference")->Iterations(2);

} // namespace

VAREK_BENCH_MAIN()
