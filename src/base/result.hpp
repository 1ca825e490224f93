/*
 * Carries either a value or an error text as a return value, so a failure reaches the caller
 * without an exception. The general form keeps both alternatives in one variant, while the void
 * form stores only an optional text, whose absence means success. Callers test ok() before they
 * read the value or the error.
 */
#pragma once
// Errors cross module borders as values carrying the exact text the page shows.
#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <variant>

namespace mabrint {

struct Error {
    std::string text;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    // Alternatives are built and read by index, not by type, so the stored state stays clear even
    // when T could be made from an Error.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    // Anything T can be made from, so `return true;` works for Result<json>.
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                !std::is_same_v<std::decay_t<U>, Error> &&
                                                !std::is_same_v<std::decay_t<U>, Result> &&
                                                !std::is_same_v<std::decay_t<U>, T>>>
    Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    // Throws std::bad_variant_access when a value is held.
    const std::string& error() const { return std::get<1>(v_).text; }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    // A default-constructed Status is a success, so `return {};` reports one.
    Result() = default;
    Result(Error e) : err_(std::move(e.text)) {}
    bool ok() const { return !err_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Valid only after ok() returned false, since the optional is dereferenced unchecked.
    const std::string& error() const { return *err_; }

private:
    std::optional<std::string> err_;
};

using Status = Result<void>;

}  // namespace mabrint
