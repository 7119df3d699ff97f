#pragma once

// The one result type of the code base: a value or an error carrying its display text.

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace toolkit {

// An error as a value. Only its display text is ever used by callers.
struct Error {
    std::string message;

    static Error from_errno(int code) { return Error{std::generic_category().message(code)}; }
};

template <class T> class [[nodiscard]] Result {
  public:
    Result(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_value(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return m_value.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(m_value); }
    const T& value() const& { return std::get<0>(m_value); }
    T&& value() && { return std::get<0>(std::move(m_value)); }
    const Error& error() const { return std::get<1>(m_value); }

  private:
    std::variant<T, Error> m_value;
};

template <> class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool ok() const noexcept { return !m_failed; }
    explicit operator bool() const noexcept { return ok(); }
    const Error& error() const { return m_error; }

  private:
    Error m_error;
    bool m_failed = false;
};

inline Error errno_error() {
    return Error::from_errno(errno);
}

} // namespace toolkit
