#include "varek/model/entities/CoreDataSaveConflict.h"

#include "varek/foundation/VarekError.h"
#include "varek/store/StoreError.h"

#include <gtest/gtest.h>

using namespace varek;
using namespace varek::model;
using Kind = store::StoreError::Kind;

namespace {

std::exception_ptr storeError(Kind kind) { return std::make_exception_ptr(store::StoreError(kind, "save failed")); }

// `outer` thrown while handling `inner`, as std::throw_with_nested records it.
std::exception_ptr wrapped(std::exception_ptr inner, const std::runtime_error& outer) {
    try {
        std::rethrow_exception(inner);
    } catch (...) {
        try {
            std::throw_with_nested(outer);
        } catch (...) {
            return std::current_exception();
        }
    }
    return nullptr;
}

TEST(CoreDataSaveConflictTest, ConflictsDirectAndNested) {
    const std::runtime_error validation("validation failed");
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool conflict;
    };
    const std::vector<Case> cases{
        {"optimistic", storeError(Kind::optimisticConflict), true},
        {"uniqueness", storeError(Kind::uniquenessConflict), true},
        {"validation", storeError(Kind::validation), false},
        {"database", storeError(Kind::database), false},
        {"other error type", std::make_exception_ptr(std::runtime_error("optimisticConflict")), false},
        {"application error",
         std::make_exception_ptr(foundation::VarekError(foundation::VarekError::Domain::system,
                                                        foundation::VarekError::Code::commandFailed)),
         false},
        {"nothing", nullptr, false},
        {"not an exception", std::make_exception_ptr(133020), false},
        {"conflict inside", wrapped(storeError(Kind::optimisticConflict), validation), true},
        {"two levels deep", wrapped(wrapped(storeError(Kind::uniquenessConflict), validation), validation), true},
        {"other failure inside", wrapped(storeError(Kind::database), validation), false},
        {"conflict inside a non-exception", wrapped(std::make_exception_ptr(7), validation), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isCoreDataSaveConflict(c.error), c.conflict) << c.name;
}

} // namespace
