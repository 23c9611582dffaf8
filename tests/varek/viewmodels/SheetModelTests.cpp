#include "ViewModelStoreFixture.h"

#include "varek/services/mailboxes/MailboxLifecycleError.h"
#include "varek/viewmodels/DatabaseErrorModel.h"
#include "varek/viewmodels/MailboxNameEditorModel.h"
#include "varek/viewmodels/SmartMailboxEditorModel.h"

#include <gtest/gtest.h>

using namespace varek;
using namespace varek::viewmodels;

namespace {

class SheetModelTest : public fixtures::ViewModelStoreFixture {};

TEST_F(SheetModelTest, NameSheetTrimsChecksRunsOnceAndShowsTheFailure) {
    std::vector<std::string> calls;
    bool fail = true;
    MailboxNameEditorModel sheet("New Mailbox", "", "Create", "/",
                                 [&](std::string name) -> asio::awaitable<void> {
                                     calls.push_back(name);
                                     if (fail)
                                         throw services::MailboxLifecycleError(
                                             services::MailboxLifecycleError::Case::duplicateName);
                                     co_return;
                                 },
                                 mainExecutor());
    int dismissed = 0;
    sheet.dismiss = [&] { ++dismissed; };

    sheet.setName(" \n ");
    EXPECT_FALSE(sheet.canSubmit());
    sheet.submit();
    // A name the server must not see fails in the sheet, before any call.
    sheet.setName("a/b");
    sheet.submit();
    ASSERT_TRUE(sheet.errorMessage());
    EXPECT_EQ(*sheet.errorMessage(), "Enter a mailbox name without hierarchy separators or control characters.");
    EXPECT_FALSE(sheet.isWorking());

    sheet.setName("  Reports ");
    sheet.submit();
    sheet.submit(); // Return twice quickly
    EXPECT_TRUE(sheet.isWorking());
    EXPECT_FALSE(sheet.canSubmit());
    ASSERT_TRUE(runUntil([&] { return !sheet.isWorking(); }));
    EXPECT_EQ(calls, std::vector<std::string>{"Reports"});
    EXPECT_EQ(sheet.name(), "  Reports ") << "the field keeps what was typed";
    EXPECT_EQ(sheet.errorMessage(), "A mailbox with this name already exists here.");
    EXPECT_EQ(dismissed, 0);

    fail = false;
    sheet.submit();
    ASSERT_TRUE(runUntil([&] { return dismissed == 1; }));
    EXPECT_EQ(calls.size(), 2U);
}

TEST_F(SheetModelTest, SmartMailboxEditorValidatesEditsAndSavesInOneTransaction) {
    SmartMailboxEditorModel editor(context_, std::nullopt);
    ASSERT_EQ(editor.rules.size(), 1U);
    EXPECT_EQ(editor.rules[0].field, model::RuleField::from);
    EXPECT_EQ(editor.ruleOperator, "and");
    EXPECT_FALSE(editor.canRemoveConditions());
    EXPECT_EQ(editor.validationMessage(), "Enter a smart mailbox name.");
    editor.name = "   ";
    EXPECT_EQ(editor.validationMessage(), "Enter a smart mailbox name.");
    editor.name = "  Boss  ";
    EXPECT_EQ(editor.validationMessage(), editor.rules[0].validationMessage()) << "the condition's own text";

    // Add after the second of three puts the new one third.
    editor.addCondition(editor.rules[0].id);
    editor.addCondition(editor.rules[0].id);
    const auto second = editor.rules[1].id;
    editor.addCondition(second);
    ASSERT_EQ(editor.rules.size(), 4U);
    EXPECT_EQ(editor.rules[1].id, second);
    while (editor.rules.size() > 1)
        editor.removeCondition(editor.rules.back().id);
    editor.removeCondition(editor.rules[0].id);
    EXPECT_EQ(editor.rules.size(), 1U) << "the last condition stays";

    auto rule = editor.rules[0];
    rule.value = "boss@example.com";
    editor.updateCondition(rule);
    ASSERT_TRUE(editor.save()) << editor.saveErrorMessage.value_or("");
    const auto folders = context().fetch(store::FetchRequest("SmartFolder"));
    ASSERT_EQ(folders.size(), 1U);
    model::SmartFolder saved(*folders[0]);
    EXPECT_EQ(saved.name(), "Boss");
    EXPECT_EQ(saved.icon(), "gearshape");
    EXPECT_EQ(saved.sortOrder(), 1) << "the fetch saw the new folder's own 0";
    EXPECT_FALSE(context().hasChanges());

    // Editing keeps identity, icon, order and creation date.
    const auto id = saved.id();
    const auto created = saved.createdDate();
    SmartMailboxEditorModel edit(context_, saved);
    EXPECT_FALSE(edit.showsSearchOptions);
    edit.includeSent = true;
    edit.ruleOperator = "or";
    ASSERT_TRUE(edit.save());
    EXPECT_EQ(saved.id(), id);
    EXPECT_EQ(saved.createdDate(), created);
    EXPECT_EQ(saved.sortOrder(), 1);
    EXPECT_TRUE(SmartMailboxEditorModel(context_, saved).showsSearchOptions);

    // Stored conditions that do not decode: no rows, and it cannot be saved.
    folders[0]->set(store::keys::smartFolder::rulesJSON, std::string("{broken"));
    SmartMailboxEditorModel broken(context_, saved);
    EXPECT_TRUE(broken.rules.empty());
    EXPECT_EQ(broken.validationMessage(), "Add at least one condition.");
    EXPECT_FALSE(broken.save());
    EXPECT_EQ(broken.saveErrorMessage, "Add at least one condition.");
}

TEST(DatabaseErrorModelTests, CopiesExactlyTheDescription) {
    EXPECT_EQ(DatabaseErrorModel{}.copiedText(), "Varek could not initialize its database.");
    EXPECT_EQ(DatabaseErrorModel{"disk I/O error"}.copiedText(), "disk I/O error");
    EXPECT_EQ(DatabaseErrorModel{""}.copiedText(), "");
}

} // namespace
