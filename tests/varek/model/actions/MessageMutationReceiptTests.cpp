#include "varek/model/actions/MessageMutationReceipt.h"

#include "../ModelStoreFixture.h"

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace varek;
using namespace varek::model;

namespace {

MessageMutationReceipt makeReceipt(store::ObjectContext& context, const store::Uuid& messageID,
                                   const store::Uuid& accountID) {
    auto receipt = MessageMutationReceipt::insert(context);
    auto& row = receipt.object();
    row.set("messageID", messageID);
    row.set("accountID", accountID);
    row.set("actionRaw", std::string("move"));
    row.set("statusRaw", std::string("active"));
    row.set("methodRaw", std::string("copyStoreExpunge"));
    row.set("stageRaw", std::string("preCommand"));
    row.set("commandRaw", std::string("copy"));
    row.set("sourceMailboxID", store::Uuid::random());
    row.set("sourceMailboxPath", std::string("INBOX"));
    row.set("sourceUID", std::int64_t(42));
    row.set("destinationMailboxPath", std::string("Archive"));
    row.set("createdAt", store::now());
    row.set("updatedAt", store::now());
    return receipt;
}

class ReceiptTest : public model::testing::ModelStoreFixture {};

} // namespace

TEST_F(ReceiptTest, BaselineUIDsRoundTripAndBadDataReadsEmpty) {
    auto receipt = makeReceipt(context(), store::Uuid::random(), store::Uuid::random());
    receipt.setDestinationBaselineUIDs({40, 12, 15});
    EXPECT_EQ(receipt.object().bytes("destinationBaselineUIDsData"),
              (store::Bytes{'[', '1', '2', ',', '1', '5', ',', '4', '0', ']'}));
    EXPECT_EQ(receipt.destinationBaselineUIDs(), (std::set<std::uint32_t>{12, 15, 40}));
    receipt.setDestinationBaselineUIDs({});
    EXPECT_EQ(receipt.object().bytes("destinationBaselineUIDsData"), (store::Bytes{'[', ']'}));

    for (std::string bad : {"", "not json", "{\"a\":1}", "[1,\"2\"]", "[4294967296]", "[-1]"}) {
        receipt.object().set("destinationBaselineUIDsData", store::Bytes(bad.begin(), bad.end()));
        EXPECT_TRUE(receipt.destinationBaselineUIDs().empty()) << bad;
    }
}

TEST_F(ReceiptTest, ObservationRequestsAndDestinationUIDs) {
    auto receipt = makeReceipt(context(), store::Uuid::random(), store::Uuid::random());
    auto& row = receipt.object();
    for (std::int64_t bad : {std::int64_t(-1), std::int64_t(4294967296)}) {
        row.set("sourceUID", bad);
        EXPECT_FALSE(receipt.observationRequest());
    }
    row.set("sourceUID", std::int64_t(0));
    row.set("sourceUIDValidityRaw", std::int64_t(4294967296));
    auto request = receipt.observationRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->sourceUID, 0u);
    EXPECT_FALSE(request->sourceUIDValidity);
    EXPECT_EQ(request->destinationMailboxPath, "Archive");

    IMAPMessageMutationObservation two;
    two.destinationCandidateUIDs = {5, 6};
    receipt.setDestinationUID(two, store::now());
    EXPECT_FALSE(receipt.destinationUIDRaw());

    IMAPMessageMutationObservation one;
    one.destinationUIDValidity = 9;
    one.destinationCandidateUIDs = {5};
    row.set("destinationUIDRaw", std::int64_t(-5));
    receipt.setDestinationUID(one, store::now());
    EXPECT_EQ(receipt.destinationUIDRaw(), 5);
    EXPECT_EQ(receipt.destinationUIDValidityRaw(), 9);

    row.set("destinationUIDRaw", std::int64_t(77));
    one.destinationCandidateUIDs = {6};
    receipt.setDestinationUID(one, store::now());
    EXPECT_EQ(receipt.destinationUIDRaw(), 77);

    row.set("stageRaw", std::string("responseUnknown"));
    row.set("certaintyRaw", std::string("responseUnknown"));
    row.set("lastErrorCodeRaw", std::string("copy"));
    row.set("attemptCount", std::int64_t(3));
    receipt.recordStage(MessageMutationCommand::storeDeleted, store::now());
    EXPECT_EQ(receipt.stageRaw(), "preCommand");
    EXPECT_EQ(receipt.commandRaw(), "storeDeleted");
    EXPECT_FALSE(receipt.certaintyRaw());
    EXPECT_FALSE(receipt.lastErrorCodeRaw());
    EXPECT_EQ(receipt.attemptCount(), 4);
}

TEST_F(ReceiptTest, LookupAndAccountRemoval) {
    store::Uuid account = store::Uuid::random();
    store::Uuid message = store::Uuid::random();
    makeReceipt(context(), message, account);
    makeReceipt(context(), store::Uuid::random(), account);
    makeReceipt(context(), store::Uuid::random(), store::Uuid::random());
    context().save();
    EXPECT_TRUE(MessageMutationReceipt::receiptForMessage(message, context()));
    EXPECT_FALSE(MessageMutationReceipt::receiptForMessage(store::Uuid::random(), context()));
    MessageMutationReceipt::deleteAllForAccount(account, context());
    context().save();
    store::FetchRequest all;
    all.entityName = "MessageMutationReceipt";
    EXPECT_EQ(context().count(all), 1);
}

// A process that dies between two steps leaves the receipt as its last save
// wrote it; the next start observes and continues from there.
TEST(MessageMutationReceiptCrash, SurvivesAKillBetweenSteps) {
    auto folder = std::filesystem::temp_directory_path() / ("varek-receipt-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    store::StoreOptions options;
    options.path = folder / "Store.sqlite";
    store::Uuid messageID = store::Uuid::random();
    store::Uuid accountID = store::Uuid::random();

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto persistent = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
        auto context = persistent->newContext({});
        auto receipt = makeReceipt(*context, messageID, accountID);
        receipt.setDestinationBaselineUIDs({3, 4});
        context->save();
        receipt.recordStage(MessageMutationCommand::copy, store::now());
        context->save();
        // The copy was accepted, but the process dies before saving that.
        receipt.object().set("stageRaw", std::string("copyAccepted"));
        ::raise(SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    auto persistent = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
    auto context = persistent->newContext({});
    auto receipt = MessageMutationReceipt::receiptForMessage(messageID, *context);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->stageRaw(), "preCommand");
    EXPECT_EQ(receipt->commandRaw(), "copy");
    EXPECT_EQ(receipt->attemptCount(), 1);
    auto request = receipt->observationRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->sourceUID, 42u);
    EXPECT_EQ(request->destinationBaselineUIDs, (std::set<std::uint32_t>{3, 4}));

    IMAPMessageMutationObservation observation;
    observation.destinationUIDValidity = 7;
    observation.destinationCandidateUIDs = {5};
    receipt->setDestinationUID(observation, store::now());
    context->save();
    EXPECT_EQ(receipt->destinationUIDRaw(), 5);
    context.reset();
    persistent.reset();
    std::filesystem::remove_all(folder);
}
