#pragma once

#include <glib-object.h>

#include <utility>

namespace quorvane::host {

// Owns one reference of a GObject and drops it when it goes.
template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a (transfer full) return).
    explicit GObjectPtr(T* owned) : object_(owned) {}
    // Adds a reference to an object the caller only borrows.
    static GObjectPtr share(T* borrowed) {
        if (borrowed) g_object_ref(borrowed);
        return GObjectPtr(borrowed);
    }
    ~GObjectPtr() { reset(); }
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void reset() {
        if (object_) g_object_unref(std::exchange(object_, nullptr));
    }

private:
    T* object_ = nullptr;
};

}  // namespace quorvane::host
