/*
 * Carries either a value or an error, without exceptions. Result<T, E> keeps them in a variant,
 * index 0 for the value and index 1 for the error. A function returns a plain value for success or
 * unexpected(e) for failure; the wrapper makes the constructor choose the error side even where T
 * could be built from e. Callers test has_value() or the bool conversion before reading value() or
 * error(), which assert the matching side. TARN_TRY either returns the error, rewrapped for the
 * caller's Result, or yields the moved-out value.
 */
#pragma once
// The result type shared by every component: a value or an error, never an exception.
// GCC 12 has no std::expected, so this is the small subset we need.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarn {

template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
    return Unexpected<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    // A default Result holds a value-initialized T and so counts as success.
    Result()
        requires std::is_default_constructible_v<T>
        : v_(std::in_place_index<0>) {}
    Result(const T& v) : v_(std::in_place_index<0>, v) {}
    Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
    // Excluding T itself and Result keeps this constructor from competing with the T and copy or
    // move constructors. It lets, for example, a string literal build a Result<std::string, E>.
    template <class U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
                 !std::is_same_v<std::decay_t<U>, Result>)
    Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
    // E may differ from G as long as it can be built from G, so an error from one call converts
    // into the caller's error type.
    template <class G>
        requires std::is_constructible_v<E, G&&>
    Result(Unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u.error)) {}
    template <class G>
        requires std::is_constructible_v<E, const G&>
    Result(const Unexpected<G>& u) : v_(std::in_place_index<1>, u.error) {}

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { assert(has_value()); return *std::get_if<0>(&v_); }
    const T& value() const& { assert(has_value()); return *std::get_if<0>(&v_); }
    // The rvalue overloads move the value or error out, which spares TARN_TRY a copy.
    T&& value() && { assert(has_value()); return std::move(*std::get_if<0>(&v_)); }
    E& error() & { assert(!has_value()); return *std::get_if<1>(&v_); }
    const E& error() const& { assert(!has_value()); return *std::get_if<1>(&v_); }
    E&& error() && { assert(!has_value()); return std::move(*std::get_if<1>(&v_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    template <class U>
    T value_or(U&& fallback) const& {
        // Returns a copy of the stored value, or the fallback converted to T; any stored error is
        // dropped.
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    // The void form keeps an error and a flag instead of a variant. A default one is success, and
    // err_ requires E to be default-constructible.
    Result() = default;
    template <class G>
        requires std::is_constructible_v<E, G&&>
    Result(Unexpected<G>&& u) : err_(std::move(u.error)), ok_(false) {}
    template <class G>
        requires std::is_constructible_v<E, const G&>
    Result(const Unexpected<G>& u) : err_(u.error), ok_(false) {}

    bool has_value() const noexcept { return ok_; }
    explicit operator bool() const noexcept { return ok_; }
    void value() const { assert(ok_); }
    E& error() & { assert(!ok_); return err_; }
    const E& error() const& { assert(!ok_); return err_; }
    E&& error() && { assert(!ok_); return std::move(err_); }

private:
    E err_{};
    bool ok_ = true;
};

}  // namespace tarn

// Propagates the error of a fallible expression, otherwise yields its value.
// Uses a statement expression (GCC and Clang); the error converts to the caller's error type.
#define TARN_TRY(expr)                                                       \
    ({                                                                       \
        auto&& tarn_try_result_ = (expr);                                    \
        if (!tarn_try_result_.has_value())                                   \
            return ::tarn::unexpected(std::move(tarn_try_result_).error());  \
        std::move(tarn_try_result_).value();                                 \
    })
