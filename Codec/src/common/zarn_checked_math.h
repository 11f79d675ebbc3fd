// Checked arithmetic for times, sizes and counts read from a file, for the
// codec and for the tools that read and write movies and foreign formats. A
// value a file claims can sit anywhere in its field's range, so every
// product, sum and change of time base that involves one goes through these,
// which report overflow instead of wrapping (signed overflow is undefined
// behaviour besides). Like FFmpeg's av_rescale_rnd, but failing loudly.
#pragma once

#include <cstdint>

enum class zarn_rounding {
    toward_zero,
    nearest,  // halves away from zero
    down,     // toward minus infinity
    up,       // toward plus infinity
};

// *out = a + b; false (and *out untouched) on overflow.
bool zarn_checked_add(int64_t a, int64_t b, int64_t* out);
// *out = a - b; false (and *out untouched) on overflow.
bool zarn_checked_subtract(int64_t a, int64_t b, int64_t* out);
// *out = a * b; false (and *out untouched) on overflow.
bool zarn_checked_multiply(int64_t a, int64_t b, int64_t* out);
// *out = a * b / c, rounded as asked, computed without intermediate
// overflow; false (and *out untouched) when c is 0 or the result does not
// fit 64 bits.
bool zarn_checked_rescale(int64_t a, int64_t b, int64_t c, zarn_rounding mode, int64_t* out);
// *out = `value` rounded to a whole number as asked; false (and *out
// untouched) for NaN, an infinity or a result outside 64 bits. Every
// double-to-integer conversion of a value that comes from a file or a
// command line goes through this one: converting an out-of-range double is
// undefined behaviour.
bool zarn_checked_from_double(double value, zarn_rounding mode, int64_t* out);
