#pragma once

// Owning pointers for GLib resources, so that logic code never calls g_object_unref or g_free itself.

#include "toolkit/owned.hpp"

#include <glib-object.h>
#include <memory>
#include <utility>

namespace toolkit {

// Holds one reference to a GObject.
template <class T> class GObjectPtr {
  public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a full-transfer return, say).
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    // Adds a reference of its own (for floating or borrowed objects).
    static GObjectPtr retain(T* object) {
        return GObjectPtr(object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
    }

    GObjectPtr(GObjectPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    ~GObjectPtr() { reset(); }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    void reset() {
        if (m_object) {
            g_object_unref(m_object);
            m_object = nullptr;
        }
    }

  private:
    explicit GObjectPtr(T* object) : m_object(object) {}
    T* m_object = nullptr;
};

using GCharPtr = ReleasedPtr<gchar, g_free>;
using GErrorPtr = ReleasedPtr<GError, g_error_free>;
using GBytesPtr = ReleasedPtr<GBytes, g_bytes_unref>;
using GMainLoopPtr = ReleasedPtr<GMainLoop, g_main_loop_unref>;

} // namespace toolkit
