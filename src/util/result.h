#ifndef VESSARO_UTIL_RESULT_H
#define VESSARO_UTIL_RESULT_H

#include <util/check.h>
#include <util/translation.h>

#include <type_traits>
#include <utility>
#include <variant>

namespace util {

/** The failure of an operation: its message for the user. Converts into a failed Result of any type. */
struct Error {
    bilingual_str message;
};

/**
 * Either a value of T or the error message of a failed operation. Result<void> only tells success or
 * the error. A failure may carry an empty message. Reading the value of a failed result is a programming
 * error and ends the process.
 */
template <typename T>
class [[nodiscard]] Result
{
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    // The error is alternative 0 so that the value type may itself be a bilingual_str.
    std::variant<bilingual_str, Value> m_variant;

    template <typename U>
    friend bilingual_str ErrorString(const Result<U>& result);

public:
    /** Success of an operation without a value. */
    Result()
        requires std::is_void_v<T>
        : m_variant{std::in_place_index<1>}
    {
    }

    /** Success carrying the value. */
    template <typename U = Value>
        requires(!std::is_void_v<T> && std::is_constructible_v<Value, U &&> &&
                 !std::is_same_v<std::remove_cvref_t<U>, Result> && !std::is_same_v<std::remove_cvref_t<U>, Error>)
    Result(U&& value) : m_variant{std::in_place_index<1>, std::forward<U>(value)}
    {
    }

    /** Failure with the error's message. */
    Result(Error error) : m_variant{std::in_place_index<0>, std::move(error.message)} {}

    bool has_value() const noexcept { return m_variant.index() == 1; }
    explicit operator bool() const noexcept { return has_value(); }

    const Value& value() const&
    {
        Assert(has_value());
        return std::get<1>(m_variant);
    }
    Value& value() &
    {
        Assert(has_value());
        return std::get<1>(m_variant);
    }
    Value&& value() &&
    {
        Assert(has_value());
        return std::get<1>(std::move(m_variant));
    }

    /** The value, or `fallback` for a failed result. */
    template <typename U>
        requires(!std::is_void_v<T>)
    Value value_or(U&& fallback) const&
    {
        return has_value() ? std::get<1>(m_variant) : static_cast<Value>(std::forward<U>(fallback));
    }
    template <typename U>
        requires(!std::is_void_v<T>)
    Value value_or(U&& fallback) &&
    {
        return has_value() ? std::get<1>(std::move(m_variant)) : static_cast<Value>(std::forward<U>(fallback));
    }

    const Value& operator*() const& { return value(); }
    Value& operator*() & { return value(); }
    Value&& operator*() && { return std::move(*this).value(); }
    const Value* operator->() const { return &value(); }
    Value* operator->() { return &value(); }
};

/** The error message of a failed result; an empty message when the result holds a value. */
template <typename T>
bilingual_str ErrorString(const Result<T>& result)
{
    if (result.has_value()) return {};
    return std::get<0>(result.m_variant);
}

} // namespace util

#endif // VESSARO_UTIL_RESULT_H
