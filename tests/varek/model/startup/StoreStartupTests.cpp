#include "varek/model/startup/StoreStartup.h"

#include "varek/foundation/BlockingPool.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/LocalArchiveStorage.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/importexport/MailImportCheckpoint.h"
#include "varek/model/importexport/MailImportStagedRecord.h"
#include "varek/model/outbox/OutboxItem.h"
#include "varek/model/rules/SmartFolder.h"
#include "varek/model/startup/PostLoadMaintenance.h"
#include "varek/model/threading/ConversationIdentifier.h"
#include "varek/model/threading/ConversationIdentityBackfillProcessor.h"
#include "varek/platform/InMemoryKeychain.h"
#include "varek/platform/SystemKeychain.h"
#include "varek/store/StringArrayTransformer.h"
#include "varek/store/persistence/CoreDataModel.h"
#include "varek/store/persistence/PersistenceController.h"
#include "varek/store/persistence/ProtectedPayloadError.h"
#include "varek/store/persistence/StagedStoreMigration.h"

#include "../../store/StoreTestSupport.h"
#include "../ModelStoreFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

using namespace varek::model;
namespace fs = std::filesystem;
namespace store = varek::store;

namespace {

struct IdentitySeed {
    std::int64_t sortOrder;
    bool isDefault;
    std::string address;
};

// The model fixture's builders, on a store file, since only a store on disk
// gets the post-load passes.
class StoreStartupTests : public varek::model::testing::ModelStoreFixture {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "varek-hooks-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        if (const char* previous = std::getenv("XDG_DATA_HOME")) {
            previousDataHome = previous;
        }
        ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
        varek::platform::SystemKeychain::shared().setKeychain(std::make_shared<varek::platform::InMemoryKeychain>());
        fs::create_directories(location().parent_path());
        store::StoreOptions options;
        options.path = location();
        store_ = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
        context_ = store_->newContext({"seed"});
    }
    void TearDown() override {
        context_.reset();
        store_.reset();
        varek::platform::SystemKeychain::shared().setKeychain(nullptr);
        if (previousDataHome) {
            ::setenv("XDG_DATA_HOME", previousDataHome->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    fs::path location() const { return root / "data" / "varek.sqlite"; }

    EmailAccount account(const std::string& address, const std::vector<IdentitySeed>& identities = {}) {
        auto account = makeAccount(address);
        account.setDisplayName("Name of " + address);
        account.setSignature("-- " + address);
        account.setPgpKeyId("PGP-" + address);
        for (const auto& seeded : identities) {
            auto identity = EmailIdentity::insert(context());
            identity.setDisplayName(seeded.address);
            identity.setEmailAddress(seeded.address);
            identity.setSortOrder(seeded.sortOrder);
            identity.setIsDefault(seeded.isDefault);
            identity.setAccount(account);
        }
        return account;
    }

    Message message(const Mailbox& mailbox, std::optional<std::string> messageId, store::StringList references = {}) {
        auto message = makeMessage(mailbox, ++lastUid);
        message.object().set("messageId", messageId ? store::Value(*messageId) : store::Value(std::monostate{}));
        message.setReferences(std::move(references));
        return message;
    }

    Mailbox inbox(const EmailAccount& owner) { return makeMailbox(owner, "INBOX", "inbox"); }

    store::PersistenceController::Options options() const {
        store::PersistenceController::Options options;
        options.storeLocation = location();
        options.environment.hasVariable = [](const char*) { return false; };
        return options;
    }

    // Closes the seeding store, then opens it with every start-up pass and
    // waits for the background work they started.
    std::unique_ptr<store::PersistenceController> launch(bool expectUsable = true) {
        context_.reset();
        store_.reset();
        auto controller = StoreStartup::open(options(), maintenance_);
        maintenance_.waitUntilIdle();
        if (expectUsable) {
            EXPECT_EQ(controller->loadError(), nullptr);
        }
        return controller;
    }

    static std::vector<store::ManagedObject*> fetch(store::PersistenceController& controller, const std::string& entity,
                                                    std::optional<store::Predicate> predicate = std::nullopt) {
        auto& view = *controller.container().viewContext;
        view.processPendingMerges();
        return view.fetch(store::FetchRequest(entity, std::move(predicate)));
    }

    fs::path root;
    std::optional<std::string> previousDataHome;
    std::int64_t lastUid = 0;
    varek::foundation::BlockingPool pool_{2};
    PostLoadMaintenance maintenance_{pool_};
};

} // namespace

TEST_F(StoreStartupTests, IdentitiesGetOneDefaultAndPositionsFromZero) {
    struct Case {
        std::string address;
        std::vector<IdentitySeed> identities;
        // Addresses in their new order, and which one is the default.
        std::vector<std::string> expectedOrder;
        std::string expectedDefault;
    };
    const std::vector<Case> cases = {
        {"none@example.com", {}, {"none@example.com"}, "none@example.com"},
        {"twodefaults@example.com",
         {{0, true, "a@example.com"}, {1, true, "b@example.com"}},
         {"a@example.com", "b@example.com"},
         "a@example.com"},
        {"gap@example.com",
         {{2, true, "late@example.com"}, {0, false, "early@example.com"}},
         {"early@example.com", "late@example.com"},
         "late@example.com"},
        {"nodefault@example.com",
         {{5, false, "x@example.com"}, {7, false, "y@example.com"}},
         {"x@example.com", "y@example.com"},
         "x@example.com"},
    };
    for (const auto& c : cases) {
        account(c.address, c.identities);
    }
    context().save();

    auto controller = launch();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto accounts = fetch(*controller, "EmailAccount", store::Predicate::equal("emailAddress", c.address));
        ASSERT_EQ(accounts.size(), 1u);
        const EmailAccount stored(*accounts[0]);
        auto identities = stored.sortedIdentities();
        ASSERT_EQ(identities.size(), c.expectedOrder.size());
        for (std::size_t i = 0; i < identities.size(); ++i) {
            EXPECT_EQ(identities[i].emailAddress(), c.expectedOrder[i]);
            EXPECT_EQ(identities[i].sortOrder(), static_cast<std::int64_t>(i));
            EXPECT_EQ(identities[i].isDefault(), identities[i].emailAddress() == c.expectedDefault);
        }
    }
    // A seeded identity copies the account's name, signature and key.
    auto seeded = EmailAccount(*fetch(*controller, "EmailAccount",
                                      store::Predicate::equal("emailAddress", std::string("none@example.com")))[0])
                      .sortedIdentities();
    EXPECT_EQ(seeded[0].displayName(), "Name of none@example.com");
    EXPECT_EQ(seeded[0].signature(), "-- none@example.com");
    EXPECT_EQ(seeded[0].pgpKeyId(), "PGP-none@example.com");
}

TEST_F(StoreStartupTests, BuiltInSmartFoldersAreSeededOnceInOrder) {
    context().save();
    std::vector<std::string> names;
    {
        auto controller = launch();
        auto& view = *controller->container().viewContext;
        auto folders = view.fetch(store::FetchRequest("SmartFolder", std::nullopt, {{"sortOrder", true}}));
        ASSERT_EQ(folders.size(), 6u);
        for (std::size_t i = 0; i < folders.size(); ++i) {
            const SmartFolder folder(*folders[i]);
            EXPECT_EQ(folder.sortOrder(), static_cast<std::int64_t>(i));
            EXPECT_TRUE(folder.builtInKind()) << folder.name();
            names.push_back(folder.name());
        }
        EXPECT_EQ(names.front(), "Today");
        // The user removes all but one; a later launch adds none back.
        for (std::size_t i = 1; i < folders.size(); ++i) {
            view.deleteObject(*folders[i]);
        }
        view.save();
    }
    auto again = launch();
    auto folders = fetch(*again, "SmartFolder");
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(SmartFolder(*folders[0]).name(), names.front());
}

TEST_F(StoreStartupTests, BackfillIndexesMessagesStoredBeforeTheIndex) {
    auto owner = account("me@example.com");
    const auto ownerID = owner.id();
    auto mailbox = inbox(owner);
    const auto plain = message(mailbox, "<One@Example.com>", {"<root@example.com>"}).id();
    const auto unreadable =
        message(mailbox, "<two@example.com>", store::StringArrayTransformer::invalidStringArraySentinel()).id();
    auto done = message(mailbox, "<three@example.com>");
    done.object().set("conversationIdentityVersionRaw", ConversationIdentifier::stateIndexed);
    done.object().set("conversationIdentityFingerprint", std::string("kept"));
    const auto doneID = done.id();
    context().save();

    auto controller = launch();
    auto messageWith = [&](const store::Uuid& id) {
        auto rows = fetch(*controller, "Message", store::Predicate::equal("id", id));
        EXPECT_EQ(rows.size(), 1u);
        return Message(*rows.at(0));
    };
    auto indexed = messageWith(plain);
    EXPECT_EQ(indexed.object().integer("conversationIdentityVersionRaw"), ConversationIdentifier::stateIndexed);
    std::set<std::string> values;
    for (auto* row : fetch(*controller, "ConversationIdentifier", store::Predicate::equal("messageID", plain))) {
        values.insert(ConversationIdentifier(*row).normalizedValue());
        EXPECT_EQ(ConversationIdentifier(*row).accountID(), ownerID);
    }
    EXPECT_EQ(values, (std::set<std::string>{"one@example.com", "root@example.com"}));

    auto quarantined = messageWith(unreadable);
    EXPECT_EQ(quarantined.object().integer("conversationIdentityVersionRaw"), ConversationIdentifier::stateWithheld);
    EXPECT_TRUE(quarantined.references().empty());

    auto untouched = messageWith(doneID);
    EXPECT_EQ(untouched.object().optionalString("conversationIdentityFingerprint"), "kept");
    EXPECT_TRUE(fetch(*controller, "ConversationIdentifier", store::Predicate::equal("messageID", doneID)).empty());
}

TEST_F(StoreStartupTests, ArchiveStorageOfNoAccountIsSetAsideAndNothingElse) {
    const auto owned = account("me@example.com").id().toString();
    context().save();
    const fs::path storage = root / "xdg" / "varek" / "Imported Mail";
    const auto orphan = store::Uuid::random().toString();
    const auto linked = store::Uuid::random().toString();
    for (const auto& name : {owned, orphan, std::string("notes")}) {
        fs::create_directories(storage / name);
        std::ofstream(storage / name / "message.eml") << "kept";
    }
    fs::create_directory_symlink(storage / "notes", storage / linked);

    auto controller = launch();
    EXPECT_TRUE(fs::exists(storage / owned / "message.eml"));
    EXPECT_TRUE(fs::exists(storage / "notes" / "message.eml"));
    EXPECT_TRUE(fs::is_symlink(storage / linked));
    EXPECT_FALSE(fs::exists(storage / orphan));
    std::vector<fs::path> hidden;
    for (const auto& entry : fs::directory_iterator(storage)) {
        if (entry.path().filename().string().starts_with("." + orphan)) {
            hidden.push_back(entry.path());
        }
    }
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_TRUE(fs::exists(hidden[0] / "message.eml")) << "set aside, not deleted";
}

TEST_F(StoreStartupTests, StagedRecordsOfCompletedImportsAreRemoved) {
    auto checkpoint = [&](const std::string& state, int records) {
        auto checkpoint = MailImportCheckpoint::insert(context());
        checkpoint.object().set("sourceIdentifier", "source-" + state);
        checkpoint.object().set("formatRaw", std::string("mbox"));
        checkpoint.object().set("sourceFileSize", std::int64_t{1});
        checkpoint.object().set("archiveDisplayName", std::string("Archive"));
        checkpoint.object().set("createdAt", store::now());
        checkpoint.object().set("updatedAt", store::now());
        checkpoint.setStateRaw(state);
        for (int i = 0; i < records; ++i) {
            auto record = MailImportStagedRecord::insert(context());
            record.setOrdinal(i);
            record.setDeduplicationKey(state + std::to_string(i));
            record.setRawContentHash("hash");
            record.setRawSourceData(store::Bytes{'x'});
            record.setCheckpoint(checkpoint);
        }
        return checkpoint.id();
    };
    checkpoint("completed", 250); // three batches: 100, 100, 50
    const auto paused = checkpoint("paused", 2);
    context().save();

    auto controller = launch();
    auto left = fetch(*controller, "MailImportStagedRecord");
    ASSERT_EQ(left.size(), 2u);
    for (auto* record : left) {
        EXPECT_EQ(MailImportStagedRecord(*record).checkpointID(), paused);
    }
    EXPECT_EQ(fetch(*controller, "MailImportCheckpoint").size(), 2u) << "checkpoints stay";
}

TEST_F(StoreStartupTests, InMemoryAndUnloadableStoresGetNoPasses) {
    context().save();
    auto memoryOptions = options();
    memoryOptions.inMemory = true;
    auto memory = StoreStartup::open(memoryOptions, maintenance_);
    EXPECT_EQ(memory->loadError(), nullptr);
    EXPECT_TRUE(fetch(*memory, "SmartFolder").empty());

    context_.reset();
    store_.reset();
    fs::remove(location());
    std::ofstream(location()) << "not a database at all, but long enough to be looked at";
    auto broken = launch(false);
    EXPECT_NE(broken->loadError(), nullptr);
}

TEST_F(StoreStartupTests, AMigratedStoreIsCheckpointedVerifiedAndItsBackupRetired) {
    context_.reset();
    store_.reset();
    fs::remove(location());
    {
        auto v1 = store::testing::openDiskStore(location(), store::CoreDataModel::model(store::SchemaVersion::v1));
        auto seed = v1->newContext({"seed"});
        store::testing::makeAccount(*seed, "a@varek.test");
        seed->save();
    }
    auto controller = launch();
    EXPECT_FALSE(store::StagedStoreMigration::hasRetainedMigrationBackups(location()));
    auto accounts = fetch(*controller, "EmailAccount");
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0]->toMany("identities").size(), 1u); // seeded after the migration
}

TEST_F(StoreStartupTests, APayloadThatDoesNotOpenMakesTheStoreUnusableAndStopsThePasses) {
    auto owner = account("me@example.com");
    auto legacy = OutboxItem::insert(context());
    legacy.setAccountId(owner.id());
    legacy.setCreatedAt(store::now());
    legacy.object().set("subject", std::string("still in the clear"));
    legacy.object().set("body", std::string("queued"));
    auto broken = OutboxItem::insert(context());
    broken.setAccountId(owner.id());
    broken.setCreatedAt(store::now());
    broken.object().set("subject", std::string());
    broken.object().set("body", std::string());
    broken.object().set("protectedPayloadData", store::Bytes{1, 2, 3});
    context().save();

    auto controller = launch(false);
    EXPECT_NE(controller->loadError(), nullptr);
    EXPECT_TRUE(fetch(*controller, "SmartFolder").empty()) << "the passes after it do not run";
}

TEST_F(StoreStartupTests, OffTheMainThreadThePayloadMigrationFailsAfterTheRepairs) {
    account("me@example.com");
    context().save();
    context_.reset();
    store_.reset();
    std::exception_ptr loadError;
    std::size_t identities = 0;
    std::thread([&] {
        auto controller = StoreStartup::open(options(), maintenance_);
        loadError = controller->loadError();
        identities = controller->container().viewContext->fetch(store::FetchRequest("EmailIdentity")).size();
    }).join();
    try {
        std::rethrow_exception(loadError);
    } catch (const store::ProtectedLocalDraftPayloadError& error) {
        EXPECT_EQ(error.kind(), store::ProtectedLocalDraftPayloadError::Case::migrationRequiresMainThread);
    } catch (...) {
        FAIL() << "another load error, or none";
    }
    EXPECT_EQ(identities, 1u);
}

class ConversationIdentityBackfillProcessorTests : public StoreStartupTests {};

TEST_F(ConversationIdentityBackfillProcessorTests, ABatchStopsAtTheIdentityBudgetAfterItsFirstMessage) {
    auto mailbox = inbox(account("me@example.com"));
    for (int m = 0; m < 3; ++m) {
        store::StringList references;
        for (int i = 0; i < 1999; ++i) {
            references.push_back("<" + std::to_string(m) + "." + std::to_string(i) + "@example.com>");
        }
        message(mailbox, "<" + std::to_string(m) + "@example.com>", std::move(references));
    }
    context().save();

    ConversationIdentityBackfillProcessor processor(store_);
    const auto first = processor.processNextBatchAttempt(1000);
    EXPECT_EQ(first, (ConversationIdentityBackfillResult{2, 4000, 0, true}));
    EXPECT_EQ(processor.processNextBatchAttempt(0), (ConversationIdentityBackfillResult{1, 2000, 0, false}));
    EXPECT_EQ(processor.processNextBatchAttempt(200), (ConversationIdentityBackfillResult{0, 0, 0, false}));
}

TEST_F(ConversationIdentityBackfillProcessorTests, AFailingSaveHookRollsTheBatchBackAndRunsExcludeEachOther) {
    auto mailbox = inbox(account("me@example.com"));
    const auto id = message(mailbox, "<one@example.com>").id();
    context().save();

    ConversationIdentityBackfillProcessor failing(store_, [] { throw std::runtime_error("hook failed"); });
    EXPECT_THROW(failing.run(), std::runtime_error);
    auto check = store_->newContext({"check"});
    auto unindexed = [&] {
        check->reset();
        return Message(*check->fetch(store::FetchRequest("Message", store::Predicate::equal("id", id)))[0])
                   .object()
                   .integer("conversationIdentityVersionRaw") == ConversationIdentifier::stateNotIndexed;
    };
    EXPECT_TRUE(unindexed());

    // A second run for the same store, started while the first holds the
    // lease, returns at once without indexing anything.
    bool secondReturned = false;
    std::unique_ptr<ConversationIdentityBackfillProcessor> second;
    ConversationIdentityBackfillProcessor first(store_, [&] {
        second->run();
        secondReturned = true;
        EXPECT_TRUE(unindexed());
    });
    second = std::make_unique<ConversationIdentityBackfillProcessor>(store_);
    EXPECT_EQ(first.storeIdentity(), second->storeIdentity());
    first.run();
    EXPECT_TRUE(secondReturned);
    EXPECT_FALSE(unindexed());

    store::StoreOptions inMemory;
    inMemory.inMemory = true;
    auto memory = store::PersistentStore::open(store::CoreDataModel::sharedModel(), inMemory);
    auto otherMemory = store::PersistentStore::open(store::CoreDataModel::sharedModel(), inMemory);
    EXPECT_TRUE(ConversationIdentityBackfillProcessor(memory).storeIdentity().starts_with("memory:"));
    EXPECT_NE(ConversationIdentityBackfillProcessor(memory).storeIdentity(),
              ConversationIdentityBackfillProcessor(otherMemory).storeIdentity());
}

TEST_F(ConversationIdentityBackfillProcessorTests, ABatchWhoseSaveConflictsIsAttemptedThreeTimesInAll) {
    auto mailbox = inbox(account("me@example.com"));
    const auto id = message(mailbox, "<one@example.com>").id();
    context().save();
    auto other = store_->newContext({"other"});
    // Another writer changes the message after the batch has read it.
    int writes = 0;
    auto writeUnderneath = [&] {
        other->reset();
        auto rows = other->fetch(store::FetchRequest("Message", store::Predicate::equal("id", id)));
        Message(*rows.at(0)).setSubject("changed underneath " + std::to_string(++writes));
        other->save();
    };
    struct Case {
        int conflictingAttempts;
        bool succeeds;
    };
    for (const auto& c : {Case{3, false}, Case{2, true}}) { // the failing case leaves the message unindexed
        SCOPED_TRACE(c.conflictingAttempts);
        int attempts = 0;
        ConversationIdentityBackfillProcessor processor(store_, [&] {
            if (++attempts <= c.conflictingAttempts) {
                writeUnderneath();
            }
        });
        if (c.succeeds) {
            EXPECT_EQ(processor.processNextBatchAttempt(200).processedMessageCount, 1);
        } else {
            EXPECT_ANY_THROW(processor.processNextBatchAttempt(200));
        }
        EXPECT_EQ(attempts, c.conflictingAttempts == 3 ? 3 : c.conflictingAttempts + 1);
    }
    other->reset();
    auto stored = Message(*other->fetch(store::FetchRequest("Message", store::Predicate::equal("id", id))).at(0));
    EXPECT_EQ(stored.subject(), "changed underneath 5") << "the other writer's change survives";
    EXPECT_EQ(stored.object().integer("conversationIdentityVersionRaw"), ConversationIdentifier::stateIndexed);
}
