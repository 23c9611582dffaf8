// The bridge's message operations (sign, verify, encrypt, decrypt) against
// gpg 2.2 and sq 0.27 on the same key and the same data, at 1 KiB, 1 MiB and
// 64 MiB; and bulk encryption against what this machine's OpenSSL does for
// the same work (AES-256 in CFB mode plus SHA-1 for the modification
// detection code), measured by `openssl speed`.
//
// The peers run as processes: each case takes off the peer's own start-up,
// the same command on a one-byte file measured before the run. The bridge
// side is one call of its C entry, JSON and base64 included, as the
// application pays it. The "64 MiB" data is 64 KiB short of 64 MiB, so that
// its encrypted form stays inside the bridge's 64 MiB input limit for
// "decrypt". Peak memory of the 64 MiB calls is printed before the table.

#include "openpgp/Armor.h"
#include "openpgp/Key.h"
#include "openpgp/KeyGeneration.h"
#include "openpgp/Message.h"
#include "openpgp/bridge/VarekOpenPGPBridge.h"

#include "BenchSupport.h"
#include "PeerWorkspace.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Size {
    const char* name;
    std::size_t bytes;
};
const Size sizes[] = {{"1KiB", 1024}, {"1MiB", 1u << 20}, {"64MiB", (64u << 20) - (64u << 10)}};

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class Space : public varek::bench::PeerWorkspace {
public:
    Space() : PeerWorkspace("varek-message-bench") {}
};

std::string bridgeCall(const std::string& request) {
    char* response = VarekOpenPGPExecute(request.c_str());
    std::string text = response != nullptr ? response : "";
    VarekOpenPGPFree(response);
    return text;
}
bool succeeded(const std::string& response) { return response.find("\"ok\":true") != std::string::npos; }
std::string b64(const std::string& text) { return openpgp::base64Encode(openpgp::view(text)); }
std::string dataField(const std::string& response) {
    const auto at = response.find("\"data\":\"");
    if (at == std::string::npos) return {};
    const auto end = response.find('"', at + 8);
    const auto decoded = openpgp::base64Decode(response.substr(at + 8, end - at - 8));
    return {decoded.data(), decoded.data() + decoded.size()};
}

enum class Operation { sign, verify, encrypt, decrypt };
const char* const operationNames[] = {"sign", "verify", "encrypt", "decrypt"};

struct Fixture {
    Space space;
    openpgp::Key key;
    std::string secretB64, publicB64, fingerprint;
    std::vector<std::string> data;       // per size
    std::vector<std::string> signatures; // bridge-made detached signatures, per size
    std::vector<std::string> encrypted;  // bridge-made binary messages, per size

    Fixture() {
        openpgp::KeyGenerationOptions options;
        options.primaryType = openpgp::KeyType::eddsaLegacy;
        options.subkeyType = openpgp::KeyType::ecdhCurve25519Legacy;
        options.userId = "Bench <bench@example.org>";
        options.config.time = static_cast<std::uint32_t>(std::time(nullptr)) - 60;
        key = openpgp::generateKey(options);
        fingerprint = key.primary.fingerprintHex();
        secretB64 = b64(key.armored(true));
        publicB64 = b64(key.armored(false));
        space.write("key.asc", key.armored(true));
        space.write("cert.asc", key.armored(false));
        space.run("gpg --batch --import key.asc");
        space.write("tiny", "x");

        std::mt19937_64 random(7);
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            std::string bytes(sizes[i].bytes, '\0');
            for (auto& c : bytes)
                c = static_cast<char>(random());
            space.write(std::string("data-") + sizes[i].name, bytes);
            data.push_back(std::move(bytes));
            signatures.push_back(dataField(bridgeCall(request(Operation::sign, i))));
            space.write(std::string("sig-") + sizes[i].name, signatures.back());
            encrypted.push_back(dataField(bridgeCall(request(Operation::encrypt, i))));
            space.write(std::string("enc-") + sizes[i].name, encrypted.back());
        }
        space.write("sig-tiny", dataField(bridgeCall(R"({"operation":"sign","signatureKind":"detached","data":")" +
                                                     b64("x") + R"(","signerKey":")" + secretB64 + "\"}")));
        space.write("enc-tiny", dataField(bridgeCall(R"({"operation":"encrypt","data":")" + b64("x") +
                                                     R"(","keys":[")" + publicB64 + "\"]}")));
        printMemory();
    }

    std::string request(Operation operation, std::size_t size) const {
        switch (operation) {
        case Operation::sign:
            return R"({"operation":"sign","signatureKind":"detached","data":")" + b64(data[size]) +
                   R"(","signerKey":")" + secretB64 + "\"}";
        case Operation::verify:
            return R"({"operation":"verify","signatureKind":"detached","data":")" + b64(data[size]) +
                   R"(","signature":")" + b64(signatures[size]) + R"(","keys":[")" + publicB64 + "\"]}";
        case Operation::encrypt:
            return R"({"operation":"encrypt","data":")" + b64(data[size]) + R"(","keys":[")" + publicB64 + "\"]}";
        case Operation::decrypt:
            return R"({"operation":"decrypt","data":")" + b64(encrypted[size]) + R"(","privateKeys":[")" + secretB64 +
                   "\"]}";
        }
        return {};
    }

    // The peer's command on file `name` (a data file, or "tiny").
    std::string peerCommand(const std::string& peer, Operation operation, const std::string& name) const {
        const std::string gpg = "gpg --batch --yes --no-tty ";
        const std::string in = name == "tiny" ? "tiny" : "data-" + name;
        if (peer == "gpg") {
            switch (operation) {
            case Operation::sign: return gpg + "-u " + fingerprint + " --detach-sign -o out.sig " + in;
            case Operation::verify: return gpg + "--verify sig-" + name + " " + in;
            case Operation::encrypt:
                return gpg + "-z 0 --trust-model always -r " + fingerprint + " -o out.enc -e " + in;
            case Operation::decrypt: return gpg + "-o out.dec -d enc-" + name;
            }
        }
        switch (operation) {
        case Operation::sign: return "sq --force sign --detached --binary --signer-key key.asc -o out.sig " + in;
        case Operation::verify: return "sq verify --signer-cert cert.asc --detached sig-" + name + " " + in;
        case Operation::encrypt:
            return "sq --force encrypt --binary --compression none --recipient-cert cert.asc -o out.enc " + in;
        case Operation::decrypt: return "sq --force decrypt --recipient-key key.asc -o out.dec enc-" + name;
        }
        return {};
    }

    // Peak resident memory a 64 MiB call adds, from the kernel's high-water
    // mark reset just before it; and the peers' whole peak for the same work.
    void printMemory() const {
        auto statusField = [](const char* field) {
            std::ifstream in("/proc/self/status");
            std::string line;
            while (std::getline(in, line)) {
                if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024.0;
            }
            return 0.0;
        };
        const std::size_t large = std::size(sizes) - 1;
        const double input = static_cast<double>(sizes[large].bytes) / (1 << 20);
        std::printf("Peak memory, %s of data (MiB; bridge: added by the call beyond its request text)\n",
                    sizes[large].name);
        std::printf("%-10s %10s %8s %10s %10s\n", "operation", "bridge", "x input", "gpg", "sq");
        for (int op = 0; op < 4; ++op) {
            const std::string text = request(static_cast<Operation>(op), large);
            std::ofstream("/proc/self/clear_refs") << "5";
            const double before = statusField("VmRSS:");
            const bool ok = succeeded(bridgeCall(text));
            const double added = statusField("VmHWM:") - before;
            auto peerPeak = [&](const std::string& peer) {
                space.run("/usr/bin/time -f %M -o peak " +
                          peerCommand(peer, static_cast<Operation>(op), sizes[large].name));
                return std::atof(space.read("peak").c_str()) / 1024.0;
            };
            std::printf("%-10s %10.1f %8.2f %10.1f %10.1f%s\n", operationNames[op], added, added / input,
                        peerPeak("gpg"), peerPeak("sq"), ok ? "" : "  (bridge call failed)");
        }
        std::fflush(stdout);
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void bridgeSide(benchmark::State& state, Operation operation, std::size_t size) {
    const std::string text = fixture().request(operation, size);
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::string response = bridgeCall(text);
        state.SetIterationTime(seconds(start));
        if (!succeeded(response)) state.SkipWithError(response.substr(0, 200).c_str());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sizes[size].bytes));
}

void peerSide(benchmark::State& state, const std::string& peer, Operation operation, std::size_t size) {
    auto& f = fixture();
    const std::string command = f.peerCommand(peer, operation, sizes[size].name);
    const double startup = f.space.startup(f.peerCommand(peer, operation, "tiny"));
    for (auto _ : state)
        state.SetIterationTime(std::max(f.space.timed(command) - startup, 1e-6));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sizes[size].bytes));
}

// Both sides succeed on the same input; a decrypting peer gives back the data.
void checkEqualWork(const std::string& caseName, const std::string& peer, Operation operation, std::size_t size) {
    varek::bench::requireEqualWork(caseName, [&] {
        auto& f = fixture();
        const std::string response = bridgeCall(f.request(operation, size));
        if (!succeeded(response)) return "the bridge failed: " + response.substr(0, 200);
        if (operation == Operation::verify && response.find("\"signatureState\":\"valid\"") == std::string::npos) {
            return std::string("the bridge did not verify");
        }
        if (operation == Operation::decrypt && dataField(response) != f.data[size]) {
            return std::string("the bridge decrypted something else");
        }
        if (f.space.run(f.peerCommand(peer, operation, sizes[size].name)) != 0) {
            return peer + " failed: " + f.space.read(".err");
        }
        if (operation == Operation::decrypt && f.space.read("out.dec") != f.data[size]) {
            return peer + " decrypted something else";
        }
        return std::string();
    });
}

// The limit: one pass of AES-256-CFB and one of SHA-1 over the data, at the
// rates `openssl speed` measures for 16 KiB blocks.
double opensslRate(const char* algorithm) {
    const Space& space = fixture().space;
    space.run(std::string("openssl speed -evp ") + algorithm + " -bytes 16384 -seconds 2");
    std::string out = space.read(".out");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    // The last line is "<ALGORITHM> <rate>k", in 1000s of bytes per second.
    const auto value = out.find_last_of(' ');
    const double rate = value == std::string::npos ? 0 : std::atof(out.c_str() + value + 1) * 1000.0;
    if (rate <= 0) {
        std::fprintf(stderr, "openssl speed gave no rate for %s\n", algorithm);
        std::abort();
    }
    return rate;
}

void bulkLibrary(benchmark::State& state) {
    auto& f = fixture();
    const std::size_t large = std::size(sizes) - 1;
    openpgp::EncryptionOptions options;
    options.recipients = {openpgp::encryptionKeyOf(f.key, static_cast<std::uint32_t>(std::time(nullptr)))};
    const auto& data = f.data[large];
    for (auto _ : state) {
        const auto start = Clock::now();
        auto message = openpgp::encryptMessage(openpgp::view(data), options);
        benchmark::DoNotOptimize(message.data());
        state.SetIterationTime(seconds(start));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}

void bulkLimit(benchmark::State& state) {
    static const double limit = [] {
        const double bytes = static_cast<double>(sizes[std::size(sizes) - 1].bytes);
        return bytes / opensslRate("aes-256-cfb") + bytes / opensslRate("sha1");
    }();
    for (auto _ : state)
        state.SetIterationTime(limit);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sizes[std::size(sizes) - 1].bytes));
}

bool registerCases() {
    for (const char* peer : {"gpg", "sq"}) {
        for (int op = 0; op < 4; ++op) {
            for (std::size_t size = 0; size < std::size(sizes); ++size) {
                const auto operation = static_cast<Operation>(op);
                const std::string caseName = std::string(operationNames[op]) + "-" + sizes[size].name + "-vs-" + peer;
                const int iterations = size == std::size(sizes) - 1 ? 1 : size == 1 ? 5 : 20;
                benchmark::RegisterBenchmark((caseName + "/varek").c_str(),
                                             [=](benchmark::State& state) {
                                                 checkEqualWork(caseName, peer, operation, size);
                                                 bridgeSide(state, operation, size);
                                             })
                    ->UseManualTime()
                    ->Iterations(iterations)
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark((caseName + "/reference").c_str(),
                                             [=](benchmark::State& state) {
                                                 checkEqualWork(caseName, peer, operation, size);
                                                 peerSide(state, peer, operation, size);
                                             })
                    ->UseManualTime()
                    ->Iterations(iterations)
                    ->Unit(benchmark::kMillisecond);
                if (size == std::size(sizes) - 1) varek::bench::setGoal(caseName, 1.0);
            }
        }
    }
    const std::string bulk = "encrypt-64MiB-vs-openssl-limit";
    benchmark::RegisterBenchmark((bulk + "/varek").c_str(), bulkLibrary)
        ->UseManualTime()
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((bulk + "/reference").c_str(), bulkLimit)
        ->UseManualTime()
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond);
    varek::bench::setGoal(bulk, 1.3);
    return true;
}
[[maybe_unused]] const bool registered = registerCases();

} // namespace

VAREK_BENCH_MAIN()
