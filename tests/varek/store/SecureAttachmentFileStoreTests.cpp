#include "varek/store/SecureAttachmentFileStore.h"

#include "varek/foundation/PrivateDirectory.h"
#include "varek/foundation/Task.h"
#include "varek/platform/AppPaths.h"
#include "varek/platform/InMemoryKeychain.h"
#include "varek/platform/SystemKeychain.h"
#include "varek/store/SecureLocalFileStore.h"

#include "StoreTestSupport.h"
#include "support/WaitUntil.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <thread>

using namespace varek::store;
using varek::foundation::CancellationError;
using varek::foundation::spawnTask;
using Error = SecureAttachmentFileStoreError;
namespace fs = std::filesystem;

namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

template <typename T>
T run(asio::awaitable<T> work) {
    asio::io_context context;
    auto task = spawnTask(context.get_executor(), std::move(work));
    context.run();
    return task.result();
}

template <typename T>
std::optional<Error> errorOf(asio::awaitable<T> work) {
    try {
        run(std::move(work));
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

// A gate the queue work waits at until the test opens it.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false;
    bool open = false;
    void wait() {
        std::unique_lock guard(lock);
        reached = true;
        changed.notify_all();
        changed.wait(guard, [this] { return open; });
    }
    void awaitReached() {
        std::unique_lock guard(lock);
        changed.wait(guard, [this] { return reached; });
    }
    void release() {
        const std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
};

class SecureAttachmentFileStoreTests : public ::testing::Test {
protected:
    void SetUp() override {
        systemKeychainReset();
        std::string pattern = (varek::platform::AppPaths::runtimeDirectory() / "store-tests-XXXXXX").string();
        varek::foundation::ensurePrivateDirectory(varek::platform::AppPaths::runtimeDirectory());
        root = ::mkdtemp(pattern.data());
        destination = root / "D";
    }
    void TearDown() override {
        fs::remove_all(root);
        varek::platform::SystemKeychain::shared().setKeychain(nullptr);
    }
    static void systemKeychainReset() {
        varek::platform::SystemKeychain::shared().setKeychain(std::make_shared<varek::platform::InMemoryKeychain>());
    }

    SecureAttachmentWriteRequest request(std::vector<std::pair<std::string, std::string>> files) {
        SecureAttachmentWriteRequest r{root, destination, {}, 10, 100, 1000, owner};
        for (auto& [name, data] : files) {
            r.files.push_back({Uuid::random(), name, bytesOf(data)});
        }
        return r;
    }

    fs::path root;
    fs::path destination;
    SecureAttachmentOwner owner{Uuid::random(), Uuid::random()};
    SecureAttachmentFileStore store{"test", SecureAttachmentFileStoreOperations::standard()};
};

std::optional<Error> validationError(const SecureAttachmentWriteRequest& request) {
    try {
        SecureAttachmentFileStore::validateWriteRequest(request);
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

TEST_F(SecureAttachmentFileStoreTests, WriteRequestsAreCheckedForLimitsPlacesNamesAndSizes) {
    auto base = request({{"a", "12345"}});
    auto with = [&](auto change) {
        auto r = base;
        change(r);
        return validationError(r);
    };
    EXPECT_EQ(with([](auto& r) { r.maximumFileByteCount = 26214400; }), std::nullopt);
    EXPECT_EQ(with([](auto& r) { r.maximumTotalByteCount = std::int64_t{1} << 40; }), std::nullopt);
    for (auto change : std::vector<std::function<void(SecureAttachmentWriteRequest&)>>{
             [](auto& r) { r.maximumFileByteCount = 26214401; }, [](auto& r) { r.maximumFileByteCount = -1; },
             [](auto& r) { r.maximumFileCount = -1; }, [](auto& r) { r.maximumTotalByteCount = -1; }}) {
        EXPECT_EQ(with(change), Error::of(Error::Case::invalidLimit));
    }
    EXPECT_EQ(with([](auto& r) { r.maximumFileCount = 1; }), std::nullopt);
    EXPECT_EQ(with([](auto& r) { r.maximumFileCount = 0; }), Error::tooManyFiles(0));
    EXPECT_EQ(with([&](auto& r) { r.destinationDirectory = root; }), Error::of(Error::Case::invalidStorageLocation));
    EXPECT_EQ(with([&](auto& r) { r.destinationDirectory = root / ".." / "elsewhere"; }),
              Error::of(Error::Case::invalidStorageLocation));

    for (const std::string name : {"", ".", "..", "a/b", "a\\b", "a:b", "a\tb", "a\nb"}) {
        EXPECT_EQ(with([&](auto& r) { r.files[0].filename = name; }), Error::invalidFilename(name)) << name;
    }
    for (const std::string name : {".hidden", "a..b"}) {
        EXPECT_EQ(with([&](auto& r) { r.files[0].filename = name; }), std::nullopt) << name;
    }
    EXPECT_EQ(validationError(request({{"Report.PDF", ""}, {"report.pdf", ""}})), Error::invalidFilename("report.pdf"));
    EXPECT_EQ(validationError(request({{"caf\u00e9", ""}, {"cafe\u0301", ""}})), Error::invalidFilename("cafe\u0301"));

    EXPECT_EQ(with([](auto& r) { r.maximumFileByteCount = 5; }), std::nullopt);
    EXPECT_EQ(with([](auto& r) { r.maximumFileByteCount = 4; }), Error::fileTooLarge("a", 4));
    auto two = request({{"a", "12345"}, {"b", "123"}});
    two.maximumTotalByteCount = 8;
    EXPECT_EQ(validationError(two), std::nullopt);
    two.maximumTotalByteCount = 7;
    EXPECT_EQ(validationError(two), Error::totalTooLarge(7));
}

asio::awaitable<void> record(std::vector<SecureAttachmentProgress>* seen, SecureAttachmentProgress progress) {
    seen->push_back(progress);
    co_return;
}

TEST_F(SecureAttachmentFileStoreTests, WrittenFilesAreSealedOwnerOnlyReportProgressAndReadBack) {
    auto r = request(
        {{"one.txt", std::string(10, '1')}, {"two.txt", std::string(20, '2')}, {"three", std::string(30, '3')}});
    std::vector<SecureAttachmentProgress> seen;
    const auto stored = run(store.write(r, [&seen](SecureAttachmentProgress p) { return record(&seen, p); }));
    using Op = SecureAttachmentProgress::Operation;
    EXPECT_EQ(seen, (std::vector<SecureAttachmentProgress>{
                        {Op::write, 1, 3, 10, 60}, {Op::write, 2, 3, 30, 60}, {Op::write, 3, 3, 60, 60}}));
    ASSERT_EQ(stored.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(stored[i],
                  (SecureAttachmentStoredFile{r.files[i].id, r.files[i].filename, destination / r.files[i].filename,
                                              static_cast<std::int64_t>(r.files[i].data.size())}));
        EXPECT_TRUE(readFile(stored[i].fileURL).starts_with("VAREKENC1"));
        struct stat info {};
        ASSERT_EQ(::stat(stored[i].fileURL.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        seen.clear();
        EXPECT_EQ(run(store.read({stored[i].fileURL, root, 100, false, owner},
                                 [&seen](SecureAttachmentProgress p) { return record(&seen, p); })),
                  r.files[i].data);
        const auto n = static_cast<std::int64_t>(r.files[i].data.size());
        EXPECT_EQ(seen, (std::vector<SecureAttachmentProgress>{{Op::read, 1, 1, n, n}}));
    }

    // The destination now exists: a second batch into it is refused and
    // leaves it as it is.
    EXPECT_EQ(errorOf(store.write(r)), Error::of(Error::Case::destinationAlreadyExists));
    EXPECT_EQ(run(store.read({stored[0].fileURL, root, 100, false, owner})), r.files[0].data);

    destination = root / "empty";
    EXPECT_TRUE(run(store.write(request({}))).empty());
    EXPECT_TRUE(fs::is_directory(destination));
}

TEST_F(SecureAttachmentFileStoreTests, ReadsCheckLimitPlaceAndPresenceAndConvertLegacyFilesOnlyWhenAsked) {
    const auto stored = run(store.write(request({{"f", "hello"}})));
    const fs::path file = stored[0].fileURL;
    EXPECT_EQ(errorOf(store.read({file, root, 0, false, owner})), Error::fileTooLarge("f", 0));
    EXPECT_EQ(errorOf(store.read({file, root, 4, false, owner})), Error::fileTooLarge("f", 4));
    EXPECT_EQ(errorOf(store.read({root / "missing", root, 26214401, false, owner})),
              Error::of(Error::Case::invalidLimit));
    EXPECT_EQ(errorOf(store.read({root / ".." / "x", root, 10, false, owner})),
              Error::of(Error::Case::invalidStorageLocation));
    EXPECT_EQ(errorOf(store.read({root / "missing", root, 10, false, owner})), Error::of(Error::Case::fileNotFound));

    const fs::path legacy = root / "legacy.txt";
    std::ofstream(legacy, std::ios::binary) << "plain";
    EXPECT_THROW(run(store.read({legacy, root, 10, false, owner})), SecureLocalFileStoreError);
    EXPECT_EQ(readFile(legacy), "plain");
    EXPECT_EQ(run(store.read({legacy, root, 10, true, owner})), bytesOf("plain"));
    EXPECT_TRUE(readFile(legacy).starts_with("VAREKENC1"));

    std::ofstream(root / "empty", std::ios::binary) << "";
    EXPECT_EQ(run(store.read({root / "empty", root, 0, true, owner})), Bytes{});
}

TEST_F(SecureAttachmentFileStoreTests, FilesOpenOnlyForTheOwnerTheyWereSealedFor) {
    const SecureAttachmentOwner alice{Uuid::random(), Uuid::random()};
    const SecureAttachmentOwner bob{Uuid::random(), Uuid::random()};
    auto forAlice = request({{"f", "alice's secret"}});
    forAlice.owner = alice;
    const fs::path aliceFile = run(store.write(forAlice))[0].fileURL;
    destination = root / "bob";
    auto forBob = request({{"f", "bob's file"}});
    forBob.owner = bob;
    const fs::path bobFile = run(store.write(forBob))[0].fileURL;

    // Alice's file copied over Bob's is refused, as are reads naming another
    // owner: the same account with another record, or no owner at all.
    fs::copy_file(aliceFile, bobFile, fs::copy_options::overwrite_existing);
    for (const auto& other : {bob, SecureAttachmentOwner{alice.accountID, bob.recordID}, SecureAttachmentOwner{}}) {
        EXPECT_THROW(run(store.read({bobFile, root, 100, false, other})), SealingError);
    }
    EXPECT_EQ(run(store.read({aliceFile, root, 100, false, alice})), bytesOf("alice's secret"));

    // A legacy plaintext file is sealed bound to the owner that reads it.
    const fs::path legacy = root / "legacy";
    std::ofstream(legacy, std::ios::binary) << "plain";
    EXPECT_EQ(run(store.read({legacy, root, 100, true, bob})), bytesOf("plain"));
    EXPECT_THROW(run(store.read({legacy, root, 100, false, alice})), SealingError);
    EXPECT_EQ(run(store.read({legacy, root, 100, false, bob})), bytesOf("plain"));
}

TEST_F(SecureAttachmentFileStoreTests, AFailedFileRemovesTheHalfWrittenBatch) {
    auto operations = SecureAttachmentFileStoreOperations::standard();
    int writes = 0;
    operations.secureWrite = [&writes, standard = operations.secureWrite](const Bytes& data, const fs::path& file,
                                                                          const Bytes& associatedData) {
        if (++writes == 3) {
            throw std::runtime_error("disk full");
        }
        standard(data, file, associatedData);
    };
    SecureAttachmentFileStore failing("failing", operations);
    EXPECT_THROW(run(failing.write(request({{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}, {"5", "e"}}))),
                 std::runtime_error);
    EXPECT_EQ(writes, 3);
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_TRUE(fs::exists(root));
}

TEST_F(SecureAttachmentFileStoreTests, CancelledBatchesFinishTheFileInHandThenVanishAndQueuedOnesNeverStart) {
    Gate gate;
    auto operations = SecureAttachmentFileStoreOperations::standard();
    int writes = 0;
    int queuedLookups = 0;
    const fs::path queuedDestination = root / "queued";
    operations.secureWrite = [&, standard = operations.secureWrite](const Bytes& data, const fs::path& file,
                                                                    const Bytes& associatedData) {
        ++writes;
        gate.wait();
        standard(data, file, associatedData);
    };
    operations.fileExists = [&, standard = operations.fileExists](const fs::path& item) {
        queuedLookups += item == queuedDestination ? 1 : 0;
        return standard(item);
    };
    SecureAttachmentFileStore held("held", operations);
    auto queuedRequest = request({{"q", "q"}});
    queuedRequest.destinationDirectory = queuedDestination;

    // The caller's loop runs on this thread until the batches are queued and
    // cancelled, so that "queued" and "cancelled" are facts, not guesses.
    asio::io_context context;
    auto guard = asio::make_work_guard(context);
    const auto runReadyHandlers = [&context] {
        context.restart();
        while (context.poll() > 0) {}
    };
    auto inHand = spawnTask(context.get_executor(), held.write(request({{"1", "a"}, {"2", "b"}})));
    ASSERT_TRUE(varek::testing::waitUntil([&] {
        runReadyHandlers();
        const std::lock_guard lock(gate.lock);
        return gate.reached;
    }));
    auto queued = spawnTask(context.get_executor(), held.write(queuedRequest));
    // The queue thread is held at the gate, so nothing else posts to the
    // loop: once idle, the queued batch's first step is on the queue.
    runReadyHandlers();
    inHand.cancel();
    queued.cancel();
    runReadyHandlers();
    std::thread runner([&context] {
        context.restart();
        context.run();
    });
    gate.release();
    EXPECT_THROW(inHand.waitBlocking(), CancellationError);
    EXPECT_THROW(queued.waitBlocking(), CancellationError);
    guard.reset();
    runner.join();

    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_EQ(queuedLookups, 0);
    EXPECT_FALSE(fs::exists(queuedDestination));
}

TEST_F(SecureAttachmentFileStoreTests, RemovalByPrefixTakesMatchingEntriesOnly) {
    fs::create_directories(destination / "A1-y" / "inner");
    for (const char* name : {"A1-x", "B1-z", ".A1-hidden"}) {
        std::ofstream(destination / name) << "x";
    }
    EXPECT_EQ(errorOf(store.remove(destination, "")), Error::invalidFilename(""));
    EXPECT_EQ(errorOf(store.remove(destination, "A1/")), Error::invalidFilename("A1/"));
    run(store.remove(root / "missing", "A1"));
    run(store.remove(destination, "."));
    run(store.remove(destination, "A1"));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(destination)) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"B1-z", ".A1-hidden"}));
}

TEST_F(SecureAttachmentFileStoreTests, PruningKeepsKeptFilesAndTheFoldersHoldingThem) {
    fs::create_directories(destination / "sub" / "deeper");
    fs::create_directories(destination / "other");
    for (const fs::path& file : {destination / "sub" / "f", destination / "sub" / "g", destination / "loose"}) {
        std::ofstream(file) << "x";
    }
    EXPECT_EQ(errorOf(store.removeItems(root / ".." / "elsewhere", root, {})),
              Error::of(Error::Case::invalidStorageLocation));
    run(store.removeItems(root / "missing", root, {}));
    run(store.removeItems(destination, root, {destination / "sub" / "f"}));
    EXPECT_TRUE(fs::exists(destination / "sub" / "g"));
    EXPECT_TRUE(fs::exists(destination / "sub" / "deeper"));
    EXPECT_FALSE(fs::exists(destination / "other"));
    EXPECT_FALSE(fs::exists(destination / "loose"));
}

asio::awaitable<void> removeOnceCancelled(SecureAttachmentFileStore* store, SecureAttachmentRemoveRequest request) {
    co_await asio::this_coro::throw_if_cancelled(false);
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    try {
        co_await timer.async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error&) {
        // cancelled: the task goes on to its clean-up
    }
    co_await store->performIgnoringCancellation(std::move(request));
}

TEST_F(SecureAttachmentFileStoreTests, SingleRemovalFinishesEvenInACancelledTask) {
    fs::create_directories(destination / "inner");
    EXPECT_EQ(errorOf(store.performIgnoringCancellation({root / ".." / "x", root})),
              Error::of(Error::Case::invalidStorageLocation));
    run(store.performIgnoringCancellation({root / "missing", root}));

    asio::io_context context;
    auto task = spawnTask(context.get_executor(), removeOnceCancelled(&store, {destination, root}));
    asio::post(context, [task]() mutable { task.cancel(); });
    context.run();
    EXPECT_NO_THROW(task.result());
    EXPECT_FALSE(fs::exists(destination));
}

} // namespace
