// Keychain latency: saving and loading an account's credentials through the
// credential store against `secret-tool` doing the same store and lookup on
// the same Secret Service collection.
//
// Equal-work contract: both sides talk to the same private Secret Service
// (gnome-keyring in its own D-Bus session, started by re-running this
// program under tests/support/with-secret-service, so the user's keyring is
// never touched). Case "write": one item of the service
// "com.tl7-kobalt.varek", account "account.<id>", replaced in the default
// collection with the same JSON bytes each time; our side validates and
// encodes them first, with synchronisation off. Case "read": one lookup of
// that item, our side decoding and checking it. Each call of either side
// makes its own connection to the service: ours opens a fresh Secret
// Service session per call, the reference starts secret-tool, which is the
// only way it can be called. Before timing, a value stored by each side must
// read back byte for byte through the other.

#include "varek/platform/SecretServiceKeychain.h"
#include "varek/services/accounts/KeychainService.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace varek::services;

const varek::store::Uuid accountID = *varek::store::Uuid::parse("B0000000-0000-4000-8000-00000000BEEF");
const std::string accountKey = "account." + accountID.toUpperString();
const EmailCredentials credentials{"bench@varek.test", "correct horse battery staple"};

KeychainService& service() {
    static auto* instance = [] {
        static const auto folder = fs::temp_directory_path() / ("varek-keychain-bench-" + std::to_string(getpid()));
        fs::create_directories(folder);
        auto preferences = std::make_shared<UserDefaultsKeychainSynchronizationPreferences>(
            std::make_shared<varek::platform::UserDefaults>(folder / "defaults.json"));
        return new KeychainService(
            std::make_shared<varek::platform::SecretServiceKeychain>(KeychainService::serviceName),
            std::make_shared<SynchronizableSecretsController>(std::make_shared<SynchronizedCollectionSecretStore>(),
                                                              preferences),
            [] { return false; });
    }();
    return *instance;
}

std::string encoded() {
    const auto bytes = credentials.encode();
    return std::string(bytes.begin(), bytes.end());
}

std::string referenceCommand(const char* verb) {
    return std::string("secret-tool ") + verb + " service " + KeychainService::serviceName + " account " + accountKey;
}

void referenceStore(const std::string& secret) {
    FILE* pipe = popen((referenceCommand("store --label='Varek account secret'") + " 2>/dev/null").c_str(), "w");
    if (pipe == nullptr) throw std::runtime_error("cannot start secret-tool");
    std::fwrite(secret.data(), 1, secret.size(), pipe);
    if (pclose(pipe) != 0) throw std::runtime_error("secret-tool store failed");
}

std::string referenceLookup() {
    FILE* pipe = popen((referenceCommand("lookup") + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot start secret-tool");
    std::string secret;
    char buffer[4096];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        secret.append(buffer, count);
    }
    if (pclose(pipe) != 0) throw std::runtime_error("secret-tool lookup failed");
    return secret;
}

void requireSameItem() {
    for (const char* caseName : {"write", "read"}) {
        varek::bench::requireEqualWork(caseName, []() -> std::string {
            service().saveCredentials(credentials, accountID);
            if (referenceLookup() != encoded()) return "secret-tool does not read what the service stored";
            service().deleteCredentials(accountID);
            referenceStore(encoded());
            if (service().loadCredentials(accountID) != credentials) {
                return "the service does not read what secret-tool stored";
            }
            return {};
        });
    }
}

template <typename Work>
void timed(benchmark::State& state, Work work) {
    requireSameItem();
    for (auto _ : state) {
        const auto start = Clock::now();
        work();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void writeVarek(benchmark::State& state) {
    timed(state, [] { service().saveCredentials(credentials, accountID); });
}
void writeReference(benchmark::State& state) {
    const auto secret = encoded();
    timed(state, [&] { referenceStore(secret); });
}
void readVarek(benchmark::State& state) {
    timed(state, [] { benchmark::DoNotOptimize(service().loadCredentials(accountID)); });
}
void readReference(benchmark::State& state) {
    timed(state, [] { benchmark::DoNotOptimize(referenceLookup()); });
}

BENCHMARK(writeVarek)->Name("write/varek")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(writeReference)->Name("write/reference")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(readVarek)->Name("read/varek")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(readReference)->Name("read/reference")->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Never the user's own keyring: without the kit's private Secret Service
    // the program runs itself again inside one.
    if (std::getenv("VAREK_TEST_KEYRING_PASSWORD") == nullptr) {
        std::vector<char*> args;
        static char wrapper[] = VAREK_SOURCE_DIR "/tests/support/with-secret-service";
        static char self[4096] = {};
        if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
            std::fprintf(stderr, "cannot find this program\n");
            return 1;
        }
        args.push_back(wrapper);
        args.push_back(self);
        for (int i = 1; i < argc; ++i) {
            args.push_back(argv[i]);
        }
        args.push_back(nullptr);
        execv(wrapper, args.data());
        std::perror("with-secret-service");
        return 1;
    }
    const int status = varek::bench::benchMain(argc, argv);
    try {
        service().deleteCredentials(accountID);
    } catch (const std::exception&) {}
    return status;
}
