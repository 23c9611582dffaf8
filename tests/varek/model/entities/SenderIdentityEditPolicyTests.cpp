#include "varek/model/entities/SenderIdentityEditPolicy.h"

#include "../ModelStoreFixture.h"

using namespace varek;
using namespace varek::model;
namespace Policy = varek::model::SenderIdentityEditPolicy;

namespace {

class SenderIdentityEditPolicyTest : public model::testing::ModelStoreFixture {
protected:
    EmailIdentity makeIdentity(EmailAccount& account, std::string address) {
        auto identity = EmailIdentity::insert(context());
        identity.setDisplayName("Name");
        identity.setEmailAddress(std::move(address));
        account.addIdentity(identity);
        return identity;
    }
};

TEST_F(SenderIdentityEditPolicyTest, ResolvesTheIdentityToEdit) {
    auto account = makeAccount();
    auto first = makeIdentity(account, "a@example.com");
    auto second = makeIdentity(account, "b@example.com");
    EXPECT_FALSE(Policy::editableIdentity(std::nullopt, account, context()));
    EXPECT_EQ(Policy::editableIdentity(second.id(), account, context()), second);
    EXPECT_EQ(Policy::editableIdentity(first.id(), account, context()), first);

    // Marked deleted but not saved yet; an id no identity of this account has.
    context().deleteObject(second.object());
    EXPECT_THROW(Policy::editableIdentity(second.id(), account, context()), Policy::EditError);
    auto otherAccount = makeAccount("other@example.com");
    auto foreign = makeIdentity(otherAccount, "c@example.com");
    EXPECT_THROW(Policy::editableIdentity(foreign.id(), account, context()), Policy::EditError);
    EXPECT_THROW(Policy::editableIdentity(store::Uuid::random(), account, context()), Policy::EditError);
}

TEST_F(SenderIdentityEditPolicyTest, RefusesUnavailableAccounts) {
    auto archive = makeAccount();
    archive.setAccountKindRaw(std::string("localArchive"));
    EXPECT_THROW(Policy::editableIdentity(std::nullopt, archive, context()), Policy::EditError);

    auto account = makeAccount("live@example.com");
    auto identity = makeIdentity(account, "a@example.com");
    context().save();

    // The same account fetched in another context is not the editor's.
    auto other = store_->newContext({});
    EmailAccount foreignCopy(other->existingObject(account.object().objectId()));
    EXPECT_THROW(Policy::editableIdentity(std::nullopt, foreignCopy, context()), Policy::EditError);
    EXPECT_NO_THROW(Policy::editableIdentity(identity.id(), foreignCopy, *other));

    context().deleteObject(account.object());
    try {
        Policy::editableIdentity(std::nullopt, account, context());
        FAIL() << "a deleted account was editable";
    } catch (const Policy::EditError& error) {
        EXPECT_EQ(error.kind(), Policy::EditError::Case::unavailable);
        EXPECT_STREQ(error.what(), "This account or sender identity is no longer available. Close the editor and "
                                   "select an existing account or identity.");
    }
}

} // namespace
