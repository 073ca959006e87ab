#ifndef VESSARO_UTIL_OVERFLOW_H
#define VESSARO_UTIL_OVERFLOW_H

#include <concepts>
#include <limits>
#include <optional>

/** a + b, or nothing when the sum does not fit T. */
template <std::integral T>
constexpr std::optional<T> CheckedAdd(T a, T b) noexcept
{
    T sum;
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

/** a * b, or nothing when the product does not fit T. */
template <std::integral T>
constexpr std::optional<T> CheckedMul(T a, T b) noexcept
{
    T product;
    if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
    return product;
}

/** a + b clamped to the range of T instead of wrapping. */
template <std::integral T>
constexpr T AddSaturating(T a, T b) noexcept
{
    T sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    if constexpr (std::numeric_limits<T>::is_signed) {
        // Overflow of a signed sum needs both operands on the same side of zero.
        return a < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    } else {
        return std::numeric_limits<T>::max();
    }
}

/** a - b clamped to the range of T instead of wrapping. */
template <std::integral T>
constexpr T SubtractSaturating(T a, T b) noexcept
{
    T difference;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    if constexpr (std::numeric_limits<T>::is_signed) {
        // A signed difference overflows only when the operands lie on opposite sides of zero.
        return b < 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
    } else {
        return std::numeric_limits<T>::min();
    }
}

#endif // VESSARO_UTIL_OVERFLOW_H
