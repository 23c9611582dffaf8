#pragma once
// One way to change and save a shared context so that a failure leaves no
// half-applied change behind: the mutation's changes are recorded apart from
// anything the context held before; when the mutation or the save step fails,
// exactly those changes are undone and the same error is thrown on.

#include "varek/store/ObjectContext.h"

#include <functional>
#include <type_traits>

namespace varek::store {

using ContextSaver = std::function<void(ObjectContext&)>;

// The context's own save.
inline void defaultContextSaver(ObjectContext& context) { context.save(); }

// Runs `mutation` on `context` (on the context's own thread or strand), then
// `saver` (always, even when nothing changed), and returns the mutation's
// value. On failure reverts what the mutation changed (inserted objects are
// gone, deleted ones back, values restored; objects left without a change
// become faults) and rethrows. Changes made before the call stay pending on
// rollback and are saved with the mutation on commit. Calls do not nest on
// one context: a nested call throws StoreError invalidState.
template <typename Mutation>
auto saveTransactionally(ObjectContext& context, Mutation&& mutation, const ContextSaver& saver = defaultContextSaver)
    -> std::invoke_result_t<Mutation&> {
    context.beginRecording();
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Mutation&>>) {
            mutation();
            saver(context);
            context.discardRecorded();
        } else {
            auto result = mutation();
            saver(context);
            context.discardRecorded();
            return result;
        }
    } catch (...) {
        context.undoRecorded();
        throw;
    }
}

// Drops the unsaved changes of each listed object of this context that is
// neither inserted nor deleted and has changes; others are left alone.
void refreshObjects(ObjectContext& context, const std::vector<ManagedObject*>& objects);

} // namespace varek::store
