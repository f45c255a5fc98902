/*
 * Carries either a value or an error out of a function, so a failure travels in the return type. A
 * function returns its plain value or Unexpected{error}; the caller tests ok() first, then takes
 * value() or error(). Asking for the wrong one trips an assert.
 */
#pragma once
// Value-or-error for failures that callers must handle (until std::expected).

#include <cassert>
#include <utility>
#include <variant>

namespace os {

template <class E>
struct Unexpected {
  E error;
};
template <class E>
Unexpected(E) -> Unexpected<E>;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  // Built by index rather than by type, so value and error may even share one type.
  Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
  Result(Unexpected<E> e) : m_v(std::in_place_index<1>, std::move(e.error)) {}

  bool ok() const { return m_v.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & {
    assert(ok() && "value() of a failed result");
    return std::get<0>(m_v);
  }
  T&& value() && {
    assert(ok() && "value() of a failed result");
    return std::get<0>(std::move(m_v));
  }
  const T& value() const& {
    assert(ok() && "value() of a failed result");
    return std::get<0>(m_v);
  }
  T* operator->() { return &value(); }
  T& operator*() & { return value(); }
  E error() const {
    assert(!ok() && "error() of a successful result");
    return std::get<1>(m_v);
  }

 private:
  std::variant<T, E> m_v;
};

// Success has nothing to carry: a default-constructed Result means it worked. m_e then holds a
// default value, so the error type must be default-constructible.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(Unexpected<E> e) : m_failed(true), m_e(std::move(e.error)) {}
  bool ok() const { return !m_failed; }
  explicit operator bool() const { return ok(); }
  E error() const {
    assert(m_failed && "error() of a successful result");
    return m_e;
  }

 private:
  bool m_failed = false;
  E m_e{};
};

}  // namespace os
