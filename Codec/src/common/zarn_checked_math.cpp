/*
 * Checked 64-bit add, subtract and multiply, a*b/c with a chosen rounding, and double-to-integer
 * conversion. Each function works in a local value and writes *out only after every check has
 * passed, so on false the caller's variable keeps what it held. The first three rely on the
 * compiler's overflow builtins, rescale widens to 128 bits, and the double conversion rounds first
 * and checks the range before casting.
 */
#include "zarn_checked_math.h"

#include <cmath>
#include <limits>

bool zarn_checked_add(int64_t a, int64_t b, int64_t* out)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return false;
    }
    *out = sum;
    return true;
}

bool zarn_checked_subtract(int64_t a, int64_t b, int64_t* out)
{
    int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) {
        return false;
    }
    *out = difference;
    return true;
}

bool zarn_checked_multiply(int64_t a, int64_t b, int64_t* out)
{
    int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) {
        return false;
    }
    *out = product;
    return true;
}

bool zarn_checked_rescale(int64_t a, int64_t b, int64_t c, zarn_rounding mode, int64_t* out)
{
    // A zero divisor is refused here, before any 128-bit division could trap.
    if (c == 0) {
        return false;
    }
    // |a * b| < 2^126 and |c| >= 1, so neither the product nor the
    // rounding below leaves 128 bits.
    __int128 numerator = static_cast<__int128>(a) * b;
    __int128 denominator = c;
    // Making the denominator positive leaves the result's sign in the numerator alone, so the
    // rounding below only tests numerator < 0: a=3, b=1, c=-2 becomes -3 / 2.
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    __int128 quotient = numerator / denominator;  // toward zero
    const __int128 remainder = numerator % denominator;
    if (remainder != 0) {
        const bool negative = numerator < 0;
        switch (mode) {
        case zarn_rounding::toward_zero:
            break;
        case zarn_rounding::nearest: {
            // Twice the remainder at or above the denominator means a fraction of one half or
            // more: 7/2 gives 3 remainder 1, and 2 >= 2 makes 4; -7/2 gives -3 and becomes -4.
            const __int128 twice = (remainder < 0 ? -remainder : remainder) * 2;
            if (twice >= denominator) {
                quotient += negative ? -1 : 1;
            }
            break;
        }
        case zarn_rounding::down:
            // Truncation moved a negative inexact quotient upward, so one is taken off: -3/2
            // truncates to -1 and floors to -2.
            quotient -= negative ? 1 : 0;
            break;
        case zarn_rounding::up:
            quotient += negative ? 0 : 1;
            break;
        }
    }
    // The range is checked after rounding because rounding can carry a quotient one past the
    // int64_t limits.
    if (quotient < std::numeric_limits<int64_t>::min() || quotient > std::numeric_limits<int64_t>::max()) {
        return false;
    }
    *out = static_cast<int64_t>(quotient);
    return true;
}

bool zarn_checked_from_double(double value, zarn_rounding mode, int64_t* out)
{
    double whole = 0.0;
    switch (mode) {
    case zarn_rounding::toward_zero:
        whole = std::trunc(value);
        break;
    case zarn_rounding::nearest:
        whole = std::round(value);
        break;
    case zarn_rounding::down:
        whole = std::floor(value);
        break;
    case zarn_rounding::up:
        whole = std::ceil(value);
        break;
    }
    // 2^63 is exact as a double; every double below it and at or above
    // -2^63 converts exactly (NaN fails both comparisons).
    constexpr double LIMIT = 9223372036854775808.0;
    if (!(whole >= -LIMIT && whole < LIMIT)) {
        return false;
    }
    *out = static_cast<int64_t>(whole);
    return true;
}
