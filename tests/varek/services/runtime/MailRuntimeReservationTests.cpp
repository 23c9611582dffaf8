// Reserving an account for removal across the three services, and
// requeueing its draft clean-ups.
#include "varek/model/compose/RemoteDraftCleanup.h"

#include "MailRuntimeTestSupport.h"

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

class MailRuntimeReservationTest : public MailRuntimeTest {
protected:
    // The reservation, or the text of the refusal.
    std::variant<MailRuntimeAccountRemovalReservation, std::string> reserve(const store::Uuid& accountID) {
        return onMain([&]() -> std::variant<MailRuntimeAccountRemovalReservation, std::string> {
            try {
                return runtime->reserveAccountForRemoval(accountID);
            } catch (const std::exception& error) {
                return std::string(error.what());
            }
        });
    }
    bool syncReserved(const store::Uuid& accountID) {
        return onMain([&] { return coordinator->isAccountRemovalReserved(accountID); });
    }
    const store::Uuid accountID = store::Uuid::random();
};

TEST_F(MailRuntimeReservationTest, TheRuntimeRefusesWhenNotReadyOrDuringTheContactsSync) {
    makeRuntime(0);
    EXPECT_EQ(std::get<std::string>(reserve(accountID)),
              "Mail services are not ready. Reopen Varek and try removing the account again.");
    start();
    onMain([&] { return (runtime->isContactsSyncInProgress.set(true), 0); });
    EXPECT_EQ(std::get<std::string>(reserve(accountID)),
              "Wait for the current contacts synchronization to finish before removing this account.");
    EXPECT_FALSE(syncReserved(accountID));
    EXPECT_EQ(countContaining(calls(), "reserve"), 0) << "no service was asked";
}

TEST_F(MailRuntimeReservationTest, ARefusalGivesBackWhatWasTakenBeforeIt) {
    makeRuntime(0);
    start();
    onMain([&] { return (outbox->reservations.refuse = true, 0); });
    EXPECT_EQ(std::get<std::string>(reserve(accountID)), "outbox refused");
    EXPECT_FALSE(syncReserved(accountID));

    onMain([&] { return (outbox->reservations.refuse = false, cleanup->reservations.refuse = true, 0); });
    EXPECT_EQ(std::get<std::string>(reserve(accountID)), "cleanup refused");
    EXPECT_FALSE(syncReserved(accountID));
    EXPECT_TRUE(onMain([&] { return outbox->reservations.tokens.empty(); }));
    const auto journalNow = calls();
    EXPECT_EQ(Journal(journalNow.end() - 3, journalNow.end()),
              (Journal{"outbox.reserve", "cleanup.reserve", "outbox.release"}));
}

TEST_F(MailRuntimeReservationTest, AReservationIsReleasedInReverseOrderAndOnlyWhenItsPartsAgree) {
    makeRuntime(0);
    start();
    const auto reservation = std::get<MailRuntimeAccountRemovalReservation>(reserve(accountID));
    EXPECT_TRUE(syncReserved(accountID));
    EXPECT_EQ(std::get<std::string>(reserve(accountID)),
              SyncAccountRemovalReservationError(SyncAccountRemovalReservationError::Case::alreadyReserved).what())
        << "the coordinator's own refusal comes through unchanged";

    auto mixed = reservation;
    mixed.outbox.accountID = store::Uuid::random();
    const auto before = calls().size();
    onMain([&] { return (runtime->releaseAccountRemovalReservation(mixed), 0); });
    EXPECT_EQ(calls().size(), before) << "parts naming another account release nothing";
    EXPECT_TRUE(syncReserved(accountID));

    // Each release notes what is still held when it runs.
    onMain([&] {
        cleanup->reservations.releaseNote = [&] {
            return outbox->reservations.tokens.empty() ? "outbox free" : "outbox held";
        };
        outbox->reservations.releaseNote = [&] {
            return coordinator->isAccountRemovalReserved(accountID) ? "sync held" : "sync free";
        };
        runtime->releaseAccountRemovalReservation(reservation);
        return 0;
    });
    const auto journalNow = calls();
    EXPECT_EQ(Journal(journalNow.end() - 2, journalNow.end()),
              (Journal{"cleanup.release:outbox held", "outbox.release:sync held"}));
    EXPECT_FALSE(syncReserved(accountID));
    EXPECT_TRUE(onMain([&] { return outbox->reservations.tokens.empty() && cleanup->reservations.tokens.empty(); }));

    onMain([&] { return (runtime->releaseAccountRemovalReservation(reservation), 0); });
    EXPECT_NO_THROW((void)std::get<MailRuntimeAccountRemovalReservation>(reserve(accountID)))
        << "releasing twice is harmless and the account can be reserved again";
}

TEST_F(MailRuntimeReservationTest, RequeueingMakesEveryNonRestoringCleanupDueAndRunsOnePass) {
    makeRuntime(0);
    start();
    using model::RemoteDraftCleanupState;
    std::optional<model::EmailAccount> account;
    std::optional<model::EmailAccount> disabled;
    onMain([&] {
        account = localAccount("a");
        disabled = localAccount("off", false);
        for (const auto& [owner, state] : std::vector<std::pair<model::EmailAccount, RemoteDraftCleanupState>>{
                 {*account, RemoteDraftCleanupState::queued},
                 {*account, RemoteDraftCleanupState::retrying},
                 {*account, RemoteDraftCleanupState::needsReview},
                 {*account, RemoteDraftCleanupState::restoring},
                 {*disabled, RemoteDraftCleanupState::retrying}}) {
            auto row = model::RemoteDraftCleanup::insert(*view_);
            namespace keys = store::keys::remoteDraftCleanup;
            row.object().set(keys::accountID, owner.id());
            row.object().set(keys::draftID, store::Uuid::random());
            row.object().set(keys::stableID, store::Uuid::random());
            row.object().set(keys::mailboxPath, std::string("Drafts"));
            row.object().set(keys::generation, std::int64_t{1});
            row.object().set(keys::contentHash, std::string("hash"));
            row.object().set(keys::createdAt, now);
            row.setState(state);
            row.setNextAttemptAt(now + std::chrono::hours(1));
            row.setUpdatedAt(now - std::chrono::hours(1));
            row.setLastErrorCode(model::RemoteDraftCleanupErrorCode::transport);
        }
        view_->save();
        return 0;
    });
    now += std::chrono::minutes(3);

    EXPECT_FALSE(onMainAwait(runtime->retryFailedRemoteDraftCleanups(*disabled)));
    EXPECT_EQ(countOf(calls(), "cleanup.process"), 0);
    EXPECT_TRUE(onMainAwait(runtime->retryFailedRemoteDraftCleanups(*account)));
    EXPECT_EQ(countOf(calls(), "cleanup.process"), 1);

    const auto rows = onMain([&] {
        std::vector<std::tuple<std::string, std::string, bool, bool, bool>> result;
        for (auto* object : view_->fetch(store::FetchRequest(std::string(model::RemoteDraftCleanup::entityName)))) {
            model::RemoteDraftCleanup row(*object);
            result.emplace_back(row.accountID() == account->id() ? "a" : "off", row.stateRaw(),
                                !row.nextAttemptAt().has_value(), !row.lastErrorCode().has_value(),
                                row.updatedAt() == now);
        }
        std::sort(result.begin(), result.end());
        return result;
    });
    EXPECT_EQ(rows, (decltype(rows){{"a", "queued", true, true, true},
                                    {"a", "queued", true, true, true},
                                    {"a", "queued", true, true, true},
                                    {"a", "restoring", false, false, false},
                                    {"off", "retrying", false, false, false}}));
}

} // namespace
