// Checked arithmetic at the edges of 64 bits: every result that fits is
// exact, every one that does not is refused and leaves the output alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "common/zarn_checked_math.h"

namespace {

// MAX and MIN are the int64 limits; MIN has no positive counterpart, so 0 - MIN and MIN * -1 both
// need 2^63, one more than MAX.
constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
// Preloaded into every output before a call, so a refused operation that wrote anything would fail
// the final comparison.
constexpr int64_t UNTOUCHED = 12345;

}  // namespace

TEST(CheckedMath, SumsDifferencesAndProductsFitOrAreRefused)
{
    enum operation { add, subtract, multiply };
    // Each case names an operation, two operands, whether the exact result fits in 64 bits, and
    // that result; expected is ignored when fits is false.
    const struct {
        const char* name;
        operation op;
        int64_t a;
        int64_t b;
        bool fits;
        // Worked edges: MIN / 2 is -2^62, and times 2 gives exactly MIN, so it fits; MAX / 2 + 1
        // is 2^62, and times 2 gives 2^63, one past MAX, so it is refused.
        int64_t expected;
    } cases[] = {
        {"small sum", add, 2, 3, true, 5},
        {"sum reaching the maximum", add, MAX - 1, 1, true, MAX},
        {"sum past the maximum", add, MAX, 1, false, 0},
        {"sum past the minimum", add, MIN, -1, false, 0},
        {"difference reaching the minimum", subtract, MIN + 1, 1, true, MIN},
        {"difference past the minimum", subtract, MIN, 1, false, 0},
        {"difference past the maximum", subtract, 0, MIN, false, 0},
        {"product of negatives", multiply, -4, -5, true, 20},
        {"product reaching the minimum", multiply, MIN / 2, 2, true, MIN},
        {"product past the maximum", multiply, MAX / 2 + 1, 2, false, 0},
        {"minimum times minus one", multiply, MIN, -1, false, 0},
    };
    for (const auto& c : cases) {
        // Tags any failure in this iteration with the case name, since all cases share one loop.
        SCOPED_TRACE(c.name);
        // Reset for each case, so a write by an earlier case cannot hide a missing refusal.
        int64_t out = UNTOUCHED;
        // Starts false, so an operation value the switch does not handle reads as a refusal.
        bool fits = false;
        switch (c.op) {
        case add:
            fits = zarn_checked_add(c.a, c.b, &out);
            break;
        case subtract:
            fits = zarn_checked_subtract(c.a, c.b, &out);
            break;
        case multiply:
            fits = zarn_checked_multiply(c.a, c.b, &out);
            break;
        }
        EXPECT_EQ(fits, c.fits);
        // On refusal, the output must still hold the sentinel, not a wrapped or partial value.
        EXPECT_EQ(out, c.fits ? c.expected : UNTOUCHED);
    }
}

TEST(CheckedMath, RescaleRoundsAsAskedWithoutIntermediateOverflow)
{
    // Expected values follow a times b divided by c, rounded by mode; e.g. 7 * 1 / 2 is 3.5,
    // giving 3 toward zero, 4 up, and -4 down for -3.5.
    const struct {
        const char* name;
        // The MAX * 1000 / 1000 case has a product near 9.2e21, far beyond 64 bits, so only a
        // wider intermediate can return MAX.
        int64_t a, b, c;
        zarn_rounding mode;
        bool fits;
        // For 4294967295 * 4294967297 = 2^64 - 1, halving gives 2^63 - 0.5: toward zero yields
        // MAX, while up yields 2^63 and is refused.
        int64_t expected;
    } cases[] = {
        {"exact", 6, 10, 4, zarn_rounding::toward_zero, true, 15},
        {"toward zero, positive", 7, 1, 2, zarn_rounding::toward_zero, true, 3},
        {"toward zero, negative", -7, 1, 2, zarn_rounding::toward_zero, true, -3},
        {"nearest, half away from zero", 5, 1, 2, zarn_rounding::nearest, true, 3},
        {"nearest, negative half away from zero", -5, 1, 2, zarn_rounding::nearest, true, -3},
        {"nearest, below half", 4, 1, 3, zarn_rounding::nearest, true, 1},
        {"down, negative", -7, 1, 2, zarn_rounding::down, true, -4},
        {"up, positive", 7, 1, 2, zarn_rounding::up, true, 4},
        {"up, negative", -7, 1, 2, zarn_rounding::up, true, -3},
        {"negative divisor", 7, 1, -2, zarn_rounding::down, true, -4},
        {"product beyond 64 bits, quotient within", MAX, 1000, 1000, zarn_rounding::toward_zero, true, MAX},
        {"quotient beyond 64 bits", MAX, 2, 1, zarn_rounding::toward_zero, false, 0},
        // (2^64 - 1) / 2 is the maximum and a half.
        {"toward zero just below the maximum", 4294967295, 4294967297, 2, zarn_rounding::toward_zero, true, MAX},
        {"rounding up past the maximum", 4294967295, 4294967297, 2, zarn_rounding::up, false, 0},
        {"division by zero", 1, 1, 0, zarn_rounding::nearest, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t out = UNTOUCHED;
        // The return value and the output are checked together, so a success that wrote nothing
        // also fails.
        EXPECT_EQ(zarn_checked_rescale(c.a, c.b, c.c, c.mode, &out), c.fits);
        EXPECT_EQ(out, c.fits ? c.expected : UNTOUCHED);
    }
}

// The one conversion of a double to an integer: each rounding,
// the ends of the 64-bit range, and what has no integer at all.
TEST(CheckedFromDouble, RoundsOrRefuses)
{
    struct conversion_case {
        double value;
        zarn_rounding mode;
        bool converts;
        int64_t expected;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    // -2^63 is exactly representable and equals MIN, so it converts. 9223372036854774784 is 2^63 -
    // 1024, the largest double under 2^63. -9223372036854777856 is -2^63 - 2048, the next double
    // down. Huge, infinite and NaN inputs are refused in every mode.
    const conversion_case cases[] = {
        {1.5, zarn_rounding::toward_zero, true, 1},
        {-1.5, zarn_rounding::toward_zero, true, -1},
        {2.5, zarn_rounding::nearest, true, 3},
        {-2.5, zarn_rounding::nearest, true, -3},
        {-0.5, zarn_rounding::down, true, -1},
        {0.2, zarn_rounding::up, true, 1},
        {-9223372036854775808.0, zarn_rounding::toward_zero, true, std::numeric_limits<int64_t>::min()},
        {9223372036854774784.0, zarn_rounding::toward_zero, true, 9223372036854774784},  // the largest below 2^63
        {9223372036854775808.0, zarn_rounding::toward_zero, false, 0},                   // 2^63
        {-9223372036854777856.0, zarn_rounding::toward_zero, false, 0},                  // below -2^63
        {1e300, zarn_rounding::nearest, false, 0},
        {infinity, zarn_rounding::down, false, 0},
        {-infinity, zarn_rounding::up, false, 0},
        {std::numeric_limits<double>::quiet_NaN(), zarn_rounding::nearest, false, 0},
    };
    for (const conversion_case& c : cases) {
        // 42 is the sentinel here; a refusal must leave it.
        int64_t out = 42;
        // The input value is streamed into the message because this loop has no SCOPED_TRACE.
        EXPECT_EQ(zarn_checked_from_double(c.value, c.mode, &out), c.converts) << c.value;
        EXPECT_EQ(out, c.converts ? c.expected : 42) << c.value;
    }
}
