#pragma once

#include <any>
#include <memory>

namespace varek::foundation {

// A key for one kind of value carried in a task context. Keys compare by
// address, so each is a static object owned by the code that uses it.
template <typename T>
class TaskContextKey {
public:
    TaskContextKey() = default;
    TaskContextKey(const TaskContextKey&) = delete;
    TaskContextKey& operator=(const TaskContextKey&) = delete;
};

// Values that a task and the children it spawns share (for example which
// operation gates it holds). Immutable: adding a value makes a new context
// whose parent is the old one, so a child that inherited a context never sees
// values its parent adds later.
class TaskContext {
public:
    using Ptr = std::shared_ptr<const TaskContext>;

    template <typename T>
    static Ptr with(Ptr parent, const TaskContextKey<T>& key, T value) {
        return Ptr(new TaskContext(std::move(parent), &key, std::any(std::move(value))));
    }

    // The nearest value for `key` in `context` and its ancestors, or null.
    template <typename T>
    static const T* find(const Ptr& context, const TaskContextKey<T>& key) {
        for (const TaskContext* node = context.get(); node != nullptr; node = node->parent_.get()) {
            if (node->key_ == &key) {
                return std::any_cast<T>(&node->value_);
            }
        }
        return nullptr;
    }

    // The context of the task running on this thread; null outside any task.
    static Ptr current();

private:
    TaskContext(Ptr parent, const void* key, std::any value)
        : parent_(std::move(parent)), key_(key), value_(std::move(value)) {}

    Ptr parent_;
    const void* key_;
    std::any value_;
};

// The mutable slot of one task: it holds the task's current context and is
// installed as the thread's current slot whenever the task runs. A scope
// inside the task may replace the context for a while (TaskContextOverride).
class TaskContextSlot : public std::enable_shared_from_this<TaskContextSlot> {
public:
    explicit TaskContextSlot(TaskContext::Ptr context) : context_(std::move(context)) {}
    TaskContext::Ptr context() const { return context_; }
    void setContext(TaskContext::Ptr context) { context_ = std::move(context); }

    static TaskContextSlot* current() noexcept;

    // Installs `slot` as current for the lifetime of the guard.
    class Installer {
    public:
        explicit Installer(TaskContextSlot* slot) noexcept;
        ~Installer();
        Installer(const Installer&) = delete;
        Installer& operator=(const Installer&) = delete;

    private:
        TaskContextSlot* previous_;
    };

private:
    TaskContext::Ptr context_;
};

// Adds a value to the running task's context until the guard ends. The task
// and every child it spawns meanwhile see the value. Must be used inside a
// task; outside one it does nothing.
class TaskContextOverride {
public:
    template <typename T>
    TaskContextOverride(const TaskContextKey<T>& key, T value) : slot_(TaskContextSlot::current()) {
        if (slot_ != nullptr) {
            saved_ = slot_->context();
            slot_->setContext(TaskContext::with(saved_, key, std::move(value)));
        }
    }
    ~TaskContextOverride() {
        if (slot_ != nullptr) {
            slot_->setContext(std::move(saved_));
        }
    }
    TaskContextOverride(const TaskContextOverride&) = delete;
    TaskContextOverride& operator=(const TaskContextOverride&) = delete;

private:
    TaskContextSlot* slot_;
    TaskContext::Ptr saved_;
};

} // namespace varek::foundation
