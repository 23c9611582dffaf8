// Delivery-to-notification latency of the IDLE manager against a raw IDLE
// client.
//
// Equal-work contract. Input: the kit's Dovecot (Maildir), user alice,
// mailbox "Bench", watched by both sides over implicit TLS to the same
// listener; one small message delivered per iteration by `doveadm save`,
// started without waiting for it.
//   varek:     IMAPIdleManager monitoring "Bench"; timed from the start of
//              the delivery to the newMessages event (count 1) being
//              published: the server's EXISTS during IDLE, DONE, the SELECT
//              that counts the new message, and the event on the stream.
//   reference: a minimal client in IDLE on the same mailbox that reads its
//              socket until the "* n EXISTS" line: the floor for being told
//              of the delivery at all. It learns the same fact (one more
//              message) without the DONE and SELECT round trips the manager
//              spends to count it, so the ratio shows that cost.
// Both sides are checked once to see exactly one new message per delivery.
// Between iterations (untimed) each side settles: the manager has reported
// every delivery so far and armed its next IDLE, the raw client has left
// and re-entered IDLE so that no earlier notification is pending. The
// delivery process is reaped after the timing. No goal is set: the
// delivery's own process start dominates both sides.
#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/NetworkRuntime.h"
#include "varek/foundation/TLSCertificatePin.h"
#include "varek/foundation/Task.h"
#include "varek/services/imap/IMAPIdleManager.h"

#include "BenchSupport.h"
#include "RawIdleClient.h"
#include "support/Command.h"
#include "support/DovecotServer.h"
#include "support/KitPinningStore.h"
#include "support/ManualClock.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace asio = boost::asio;
using namespace varek;
using Clock = std::chrono::steady_clock;

const std::string mailbox = "Bench";

asio::awaitable<services::AccountAuthentication> provide(services::AccountAuthentication authentication) {
    co_return authentication;
}

struct Fixture {
    testing::ManualClock clock;
    foundation::HeadlessMainExecutor main;
    foundation::NetworkRuntime network{1};
    testkit::DovecotServer dovecot;
    std::string messageFile;
    std::shared_ptr<services::IMAPIdleManager> manager;
    std::shared_ptr<services::IMAPIdleEventStream> events;
    asio::io_context rawIo;
    std::unique_ptr<bench::RawIdleClient> raw;
    std::int64_t delivered = 0;
    std::int64_t reported = 0;

    Fixture() {
        dovecot.start();
        messageFile = "/tmp/varek-bench-idle-" + std::to_string(::getpid());
        const std::string message = "From: Sender <sender@varek.test>\r\nTo: alice@varek.test\r\nSubject: ping\r\n"
                                    "Date: Thu, 17 Dec 2026 03:00:00 +0000\r\n\r\nping\r\n";
        std::ofstream(messageFile, std::ios::binary) << message;
        // Present before the start: the manager's first report is a sync.
        dovecot.append("alice", mailbox, message);
        manager = services::IMAPIdleManager::create(network.executor(),
                                                    std::make_shared<testkit::KitPinningStore>(dovecot.caCertPath()));
        events = manager->events();
        auto authentication =
            services::AccountAuthentication::password({dovecot.user("alice").login, dovecot.user("alice").password});
        services::IMAPIdleAuthenticationProvider provider = [authentication] { return provide(authentication); };
        auto start = foundation::spawnTask(main.executor(),
                                           manager->startMonitoring(store::Uuid::random(), mailbox, dovecot.host(),
                                                                    dovecot.imapsPort(), true, std::move(provider)));
        if (!main.runUntil([&] { return start.isDone(); })) throw std::runtime_error("the manager did not start");
        start.result();
        raw = std::make_unique<bench::RawIdleClient>(rawIo, dovecot, "alice", mailbox);
    }
    ~Fixture() {
        auto id = manager->idleTaskAccounts();
        for (const auto& account : id) {
            auto stop = foundation::spawnTask(main.executor(), manager->stopMonitoring(account));
            main.runUntil([&] { return stop.isDone(); });
        }
        std::remove(messageFile.c_str());
    }

    // Starts a delivery without waiting for it; reap() waits.
    pid_t deliver() {
        ++delivered;
        return bench::startDelivery(dovecot, "alice", mailbox, messageFile);
    }
    static void reap(pid_t pid) { bench::reapDelivery(pid); }

    // Reads what the manager published; the new messages it reported.
    std::int64_t drainEvents() {
        std::int64_t newMessages = 0;
        while (events->pendingCount() > 0) {
            auto read = foundation::spawnTask(main.executor(), events->next());
            main.runUntil([&] { return read.isDone(); });
            if (auto event = read.result(); event && event->kind == services::IMAPIdleEvent::Kind::newMessages) {
                newMessages += event->count;
            }
        }
        reported += newMessages;
        return newMessages;
    }

    // Every delivery so far reported, and the IDLE after it armed: the loop
    // arms it in the same turn in which it publishes the event, so the one
    // alarm of the manual clock is then the new IDLE's.
    void settleManager() {
        if (!main.runUntil([&] {
                drainEvents();
                return reported == delivered && clock.pendingAlarms() == 1;
            })) {
            throw std::runtime_error("the manager did not settle");
        }
    }

    // One timed delivery through the manager; the new messages it reported.
    std::int64_t managerRound(double& seconds) {
        settleManager();
        const auto started = Clock::now();
        const auto pid = deliver();
        if (!main.runUntil([&] { return events->pendingCount() > 0; })) throw std::runtime_error("no event");
        seconds = std::chrono::duration<double>(Clock::now() - started).count();
        reap(pid);
        return drainEvents();
    }

    void rawRound(double& seconds) {
        seconds = raw->timeDelivery([this] { return deliver(); });
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void checkEqualWork() {
    bench::requireEqualWork("DeliveryToEvent", [] {
        auto& setup = fixture();
        double seconds = 0;
        const auto reported = setup.managerRound(seconds);
        setup.rawRound(seconds);
        return reported == 1 ? std::string() : "the manager reported " + std::to_string(reported) + " new messages";
    });
}

void DeliveryToEvent_varek(benchmark::State& state) {
    checkEqualWork();
    auto& setup = fixture();
    for (auto _ : state) {
        double seconds = 0;
        if (setup.managerRound(seconds) != 1) {
            state.SkipWithError("the manager did not report exactly one new message");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void DeliveryToEvent_reference(benchmark::State& state) {
    checkEqualWork();
    auto& setup = fixture();
    for (auto _ : state) {
        double seconds = 0;
        setup.rawRound(seconds);
        state.SetIterationTime(seconds);
    }
}

} // namespace

BENCHMARK(DeliveryToEvent_varek)
    ->Name("DeliveryToEvent/varek")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(DeliveryToEvent_reference)
    ->Name("DeliveryToEvent/reference")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

VAREK_BENCH_MAIN()
