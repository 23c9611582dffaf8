// Message bodies and one large attachment through the IMAP service against
// the same bytes read by a raw client.
//
// Equal-work contract. Input, in a fresh mailbox of the kit's Dovecot
// (Maildir), both sides on implicit TLS to the same listener, the mailbox
// selected once per side before timing:
//   Bodies:     200 single-part messages of 50 KB of 8-bit text each.
//     varek:     IMAPService::fetchMessageBody of each UID with the mailbox's
//                UIDVALIDITY: its info, structure and text part fetches,
//                the text decoded and crypto detection run.
//     reference: "UID FETCH <uid> BODY.PEEK[]" of each UID by a minimal
//                client that keeps the literal and parses nothing.
//   Attachment: one message whose attachment decodes to 25 MiB (base64 on
//               the wire).
//     varek:     IMAPService::fetchAttachmentData of the part: structure,
//                part fetch kept within its ceiling, base64 decoded.
//     reference: "UID FETCH 1 BODY.PEEK[2]" by the minimal client, which
//                keeps the encoded literal.
// Before timing, the service must deliver every body's 50 KB of text and
// the raw side more than that (headers too), and the attachment must decode
// to the seeded size. Peak memory: the resident high-water mark of each
// pass (reset before it), printed at exit. After its timed passes the
// service side asks for a 30 MiB attachment, which it must refuse; its peak
// must stay at or below the 25 MiB pass, since nothing past the cap is
// held. Goals: none set; the service pays two extra round trips a message
// for its existence and structure checks.
#include "varek/foundation/NetworkRuntime.h"
#include "varek/foundation/VarekError.h"
#include "varek/services/imap/IMAPService.h"

#include "BenchSupport.h"
#include "PeakMemory.h"
#include "support/DovecotServer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <openssl/ssl.h>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

namespace asio = boost::asio;
using varek::bench::peakMemoryMiB;
using varek::bench::resetPeakMemory;
using varek::services::IMAPService;

constexpr int bodyCount = 200;
constexpr std::size_t bodyBytes = 50'000;
constexpr std::size_t attachmentBytes = 26'214'400 - 26'214'400 % 3;
constexpr std::size_t oversizedBytes = 30u << 20;
const std::string mailbox = "BodyBench";

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string textMessage(int index) {
    // 8-bit text up front; the cut below falls in ASCII.
    std::string body = "Grüße aus Köln\r\n";
    while (body.size() < bodyBytes)
        body += "Zeile " + std::to_string(body.size()) + " der Nachricht.\r\n";
    body.resize(bodyBytes - 2);
    return "From: a@varek.test\r\nTo: alice@varek.test\r\nSubject: body " + std::to_string(index) +
           "\r\nMessage-ID: <body" + std::to_string(index) +
           "@varek.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: 8bit\r\n\r\n" +
           body + "\r\n";
}

std::string attachmentMessage(std::size_t decodedBytes) {
    std::string message = "From: a@varek.test\r\nSubject: attachment\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                          "see attached\r\n--b\r\nContent-Type: application/octet-stream\r\n"
                          "Content-Disposition: attachment; filename=\"a.bin\"\r\n"
                          "Content-Transfer-Encoding: base64\r\n\r\n";
    message.reserve(message.size() + decodedBytes / 3 * 4 * 78 / 76 + 64);
    for (std::size_t group = 0; group < decodedBytes / 3; ++group) {
        message += "QUJD";
        if ((group + 1) % 19 == 0) message += "\r\n";
    }
    return message + "\r\n--b--\r\n";
}

template <class T>
T await(asio::any_io_executor executor, asio::awaitable<T> work) {
    return asio::co_spawn(executor, std::move(work), asio::use_future).get();
}

struct Fixture {
    varek::testkit::DovecotServer dovecot;
    varek::foundation::NetworkRuntime runtime{1};
    std::shared_ptr<IMAPService> service;
    std::uint32_t epoch = 0;

    class Pins final : public varek::foundation::TLSPinningStoring {
    public:
        explicit Pins(std::string pem) : pem_(std::move(pem)) {}
        std::vector<varek::foundation::TLSCertificatePin> pinnedCertificates(std::string_view) const override {
            return {
                {std::vector<std::uint8_t>(pem_.begin(), pem_.end()), varek::foundation::TLSCertificatePinFormat::pem}};
        }

    private:
        std::string pem_;
    };

    Fixture() {
        OPENSSL_init_ssl(0, nullptr);
        dovecot.start();
        for (int index = 1; index <= bodyCount; ++index)
            dovecot.append("alice", mailbox, textMessage(index));
        dovecot.append("alice", mailbox, attachmentMessage(attachmentBytes));
        dovecot.append("alice", mailbox, attachmentMessage(oversizedBytes));
        IMAPService::Configuration configuration;
        configuration.host = dovecot.host();
        configuration.port = dovecot.imapsPort();
        service = IMAPService::create(runtime.executor(), configuration,
                                      std::make_shared<Pins>(fileText(dovecot.caCertPath())));
        epoch = await(runtime.executor(),
                      [](std::shared_ptr<IMAPService> s, std::string password) -> asio::awaitable<std::uint32_t> {
                          co_await s->connect();
                          co_await s->login("alice", password);
                          co_return *(co_await s->selectMailbox(mailbox)).uidValidity;
                      }(service, dovecot.user("alice").password));
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// TLS, LOGIN and SELECT once; then one FETCH per call, its literal kept.
class RawClient {
public:
    explicit RawClient(Fixture& setup) : context_(asio::ssl::context::tls_client), stream_(io_, context_) {
        context_.load_verify_file(setup.dovecot.caCertPath());
        stream_.set_verify_mode(asio::ssl::verify_peer);
        stream_.set_verify_callback(asio::ssl::host_name_verification(setup.dovecot.host()));
        asio::ip::tcp::resolver resolver(io_);
        asio::connect(stream_.next_layer(),
                      resolver.resolve(setup.dovecot.host(), std::to_string(setup.dovecot.imapsPort())));
        stream_.next_layer().set_option(asio::ip::tcp::no_delay(true));
        stream_.handshake(asio::ssl::stream_base::client);
        command("", "* OK");
        command("L LOGIN alice " + setup.dovecot.user("alice").password + "\r\n", "L ");
        command("S SELECT " + mailbox + "\r\n", "S ");
    }

    std::string fetch(std::uint32_t uid, const std::string& section) {
        return command("F UID FETCH " + std::to_string(uid) + " BODY.PEEK[" + section + "]\r\n", "F ");
    }

private:
    // Reads to the line that starts with `end`; the one literal of the
    // answer, when there is one.
    std::string command(const std::string& line, const std::string& end) {
        if (!line.empty()) asio::write(stream_, asio::buffer(line));
        std::string literal;
        for (;;) {
            const auto newline = buffer_.find("\r\n");
            if (newline == std::string::npos) {
                fill();
                continue;
            }
            const std::string text = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 2);
            if (text.rfind(end, 0) == 0) return literal;
            if (text.size() > 2 && text.back() == '}') {
                const auto size = static_cast<std::size_t>(std::stoull(text.substr(text.rfind('{') + 1)));
                literal.clear();
                literal.reserve(size);
                while (literal.size() < size) {
                    if (buffer_.empty()) fill();
                    const auto take = std::min(size - literal.size(), buffer_.size());
                    literal.append(buffer_, 0, take);
                    buffer_.erase(0, take);
                }
            }
        }
    }
    void fill() {
        char chunk[65536];
        buffer_.append(chunk, stream_.read_some(asio::buffer(chunk)));
    }

    asio::io_context io_;
    asio::ssl::context context_;
    asio::ssl::stream<asio::ip::tcp::socket> stream_;
    std::string buffer_;
};

std::size_t serviceBodies(Fixture& setup) {
    return await(setup.runtime.executor(), [](Fixture* s) -> asio::awaitable<std::size_t> {
        std::size_t bytes = 0;
        for (std::uint32_t uid = 1; uid <= bodyCount; ++uid) {
            const auto body = co_await s->service->fetchMessageBody(uid, mailbox, s->epoch);
            bytes += body.textBody ? body.textBody->size() : 0;
        }
        co_return bytes;
    }(&setup));
}

std::size_t serviceAttachment(Fixture& setup, std::uint32_t uid) {
    return await(setup.runtime.executor(), [](Fixture* s, std::uint32_t u) -> asio::awaitable<std::size_t> {
        co_return (co_await s->service->fetchAttachmentData(u, "2", mailbox, s->epoch)).size();
    }(&setup, uid));
}

// The highest peak of each side over its repetitions, printed at exit.
std::map<std::string, double>& peaks() {
    static std::map<std::string, double> table;
    static const bool printer = (std::atexit([] {
                                     for (const auto& [name, peak] : peaks())
                                         std::printf("peak memory %-40s %.1f MiB\n", name.c_str(), peak);
                                 }),
                                 true);
    (void)printer;
    return table;
}
void notePeak(const std::string& name) { peaks()[name] = std::max(peaks()[name], peakMemoryMiB()); }

std::size_t referenceBodies(RawClient& client) {
    std::size_t bytes = 0;
    for (std::uint32_t uid = 1; uid <= bodyCount; ++uid)
        bytes += client.fetch(uid, "").size();
    return bytes;
}

void checkEqualWork() {
    varek::bench::requireEqualWork("Bodies", [] {
        auto& setup = fixture();
        RawClient client(setup);
        const auto ours = serviceBodies(setup);
        const auto theirs = referenceBodies(client);
        // The raw side also reads the headers; the text is the same bytes.
        return ours == bodyCount * bodyBytes && theirs > ours
                   ? std::string()
                   : "text bytes " + std::to_string(ours) + ", raw bytes " + std::to_string(theirs);
    });
    varek::bench::requireEqualWork("Attachment", [] {
        auto& setup = fixture();
        RawClient client(setup);
        const auto decoded = serviceAttachment(setup, bodyCount + 1);
        const auto encoded = client.fetch(bodyCount + 1, "2").size();
        return decoded == attachmentBytes && encoded >= attachmentBytes / 3 * 4
                   ? std::string()
                   : "decoded " + std::to_string(decoded) + ", encoded " + std::to_string(encoded);
    });
}

void Bodies_varek(benchmark::State& state) {
    checkEqualWork();
    auto& setup = fixture();
    resetPeakMemory();
    for (auto _ : state)
        benchmark::DoNotOptimize(serviceBodies(setup));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bodyCount * bodyBytes);
    notePeak("Bodies/varek");
}

void Bodies_reference(benchmark::State& state) {
    checkEqualWork();
    RawClient client(fixture());
    resetPeakMemory();
    for (auto _ : state)
        benchmark::DoNotOptimize(referenceBodies(client));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bodyCount * bodyBytes);
    notePeak("Bodies/reference");
}

void Attachment_varek(benchmark::State& state) {
    checkEqualWork();
    auto& setup = fixture();
    resetPeakMemory();
    for (auto _ : state)
        benchmark::DoNotOptimize(serviceAttachment(setup, bodyCount + 1));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * attachmentBytes));
    notePeak("Attachment/varek (25 MiB)");
    // Untimed: the 30 MiB attachment is refused, and must not cost more
    // memory than the one that fits.
    resetPeakMemory();
    try {
        serviceAttachment(setup, bodyCount + 2);
        state.SkipWithError("a 30 MiB attachment was returned");
    } catch (const varek::foundation::VarekError&) {}
    notePeak("Attachment/varek refusing 30 MiB");
}

void Attachment_reference(benchmark::State& state) {
    checkEqualWork();
    RawClient client(fixture());
    resetPeakMemory();
    for (auto _ : state)
        benchmark::DoNotOptimize(client.fetch(bodyCount + 1, "2").size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * attachmentBytes));
    notePeak("Attachment/reference (25 MiB)");
}

} // namespace

BENCHMARK(Bodies_varek)->Name("Bodies/varek")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(Bodies_reference)->Name("Bodies/reference")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(Attachment_varek)->Name("Attachment/varek")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(Attachment_reference)
    ->Name("Attachment/reference")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

VAREK_BENCH_MAIN()
