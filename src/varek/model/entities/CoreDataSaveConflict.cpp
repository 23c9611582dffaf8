#include "varek/model/entities/CoreDataSaveConflict.h"

#include "varek/store/StoreError.h"

namespace varek::model {

bool isCoreDataSaveConflict(const std::exception& error) {
    if (const auto* storeError = dynamic_cast<const store::StoreError*>(&error); storeError && storeError->isConflict())
        return true;
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error))
        return isCoreDataSaveConflict(nested->nested_ptr());
    return false;
}

bool isCoreDataSaveConflict(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return isCoreDataSaveConflict(exception);
    } catch (const std::nested_exception& nested) {
        return isCoreDataSaveConflict(nested.nested_ptr());
    } catch (...) {
        return false;
    }
}

} // namespace varek::model
