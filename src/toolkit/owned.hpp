#pragma once

// Owners for C resources, so that logic code never releases one by hand: a pointer released by its library's
// call, a file descriptor, and an object with paired init and destroy calls. No GLib here: the native layer
// builds its GLib owners on ReleasedPtr.

#include <memory>
#include <unistd.h>

namespace toolkit {

// Owns a pointer that its C library releases with `release` (g_free, g_bytes_unref and the like).
template <auto release> struct ReleaseWith {
    template <class T> void operator()(T* pointer) const { release(pointer); }
};
template <class T, auto release> using ReleasedPtr = std::unique_ptr<T, ReleaseWith<release>>;

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return m_fd; }
    bool valid() const noexcept { return m_fd >= 0; }
    int release() noexcept {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1) noexcept {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

  private:
    int m_fd = -1;
};

// A C library object set up by an init call and torn down by its destroy call, both returning 0 or an error
// number (pthread and posix_spawn attributes, say). The destroy call runs only when the init call succeeded.
template <class T, int (*init)(T*), int (*destroy)(T*)> class InitializedObject {
  public:
    InitializedObject() noexcept : m_status(init(&m_object)) {}
    ~InitializedObject() {
        if (m_status == 0) {
            destroy(&m_object);
        }
    }
    InitializedObject(const InitializedObject&) = delete;
    InitializedObject& operator=(const InitializedObject&) = delete;

    // The init call's result: 0, or the error number.
    int init_error() const noexcept { return m_status; }
    T* get() noexcept { return &m_object; }

  private:
    T m_object;
    int m_status;
};

} // namespace toolkit
