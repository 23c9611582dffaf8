#pragma once
// A shared hold on a managed object: keeps the object (not its context)
// alive after the context lets it go, so a typed entity kept across a merge
// that deleted its row reads as removed (context() is nullptr) instead of
// dangling. Used like a pointer, on the object's context's executor only.

#include "varek/store/ManagedObject.h"

#include <memory>

namespace varek::store {

class ObjectHandle {
public:
    ObjectHandle() = default;
    explicit ObjectHandle(ManagedObject& object) : object_(object.shared_from_this()) {}

    ManagedObject* get() const { return object_.get(); }
    ManagedObject* operator->() const { return object_.get(); }
    ManagedObject& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    friend bool operator==(const ObjectHandle& a, const ObjectHandle& b) { return a.object_ == b.object_; }

private:
    std::shared_ptr<ManagedObject> object_;
};

} // namespace varek::store
