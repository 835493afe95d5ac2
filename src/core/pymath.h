#pragma once

#include <cmath>
#include <cstdint>

// Arithmetic with the rounding and division rules the algorithms are written in.
namespace veilmark::pymath {

// Nearest integer, an exact half going to the even neighbour (102.5 -> 102, -12.5 -> -12).
inline double round_half_even(double v) { return std::nearbyint(v); }
inline long long round_int(double v) { return static_cast<long long>(std::nearbyint(v)); }

// Truncation toward zero.
inline long long trunc_int(double v) { return static_cast<long long>(v); }

// Floor division and modulo whose result takes the divisor's sign.
inline long long floordiv(long long a, long long b)
{
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
inline long long floormod(long long a, long long b)
{
    long long m = a % b;
    if (m != 0 && ((m < 0) != (b < 0))) m += b;
    return m;
}
inline double floormod(double a, double b)
{
    double m = std::fmod(a, b);
    if (m != 0 && ((m < 0) != (b < 0))) m += b;
    return m;
}

} // namespace veilmark::pymath
