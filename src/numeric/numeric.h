// Numerical routines: sort with permutation, single-precision factorial, the standard normal
// distribution function and the elapsed wall-clock time.
//
// Conventions: vectors are 0-based std::vector-like storage passed as pointers with an explicit
// length; the factorial is single precision (float), everything else double precision.
// No routine prints or stops the run: a routine that can fail returns a NumericStatus, and the
// driver turns a failing status into the message of NUMERIC_MESSAGE (written to standard output)
// and the exit status of a terminal numerical-library error.
#pragma once

#include <cstdint>
#include <string>

// Largest argument of fac: 34! is the largest factorial a float holds.
constexpr int FACTORIAL_MAX_ARGUMENT = 34;

enum class NumericStatus {
    OK,
    FACTORIAL_OVERFLOW,   // fac: N > FACTORIAL_MAX_ARGUMENT
    FACTORIAL_NEGATIVE,   // fac: N < 0
    SORT_LENGTH,          // DSVRGP: N < 1
};

// The terminal message of a failing status, with the name of the failing routine in front,
// e.g. "fac: The factorial of the argument is so large it would overflow. N = 35. It must be
// less than 34."  `argument` is the offending N.  Empty for NumericStatus::OK.
std::string NUMERIC_MESSAGE(NumericStatus status, int argument);

// DSVRGP: sorts RA(0..N-1) into RB in ascending order and applies every exchange to IPERM too,
// so that IPERM filled with 1..N beforehand tells where each sorted value came from.
// RA and RB may be the same array (in-place sort). The order among equal values is free.
// NaN values sort after every number (so the sort is well defined on any input).
// Returns SORT_LENGTH and leaves RB and IPERM untouched when N < 1.
NumericStatus DSVRGP(int N, const double* RA, double* RB, int* IPERM);

// fac: N! as a single-precision value, correctly rounded to float for 0 <= N <= 34.
// On N < 0 or N > FACTORIAL_MAX_ARGUMENT returns the failing status and leaves *result untouched.
NumericStatus fac(int N, float* result);

// DNORDF: the standard normal distribution function 0.5 * erfc(-x / sqrt(2)), in double.
// Defined for every x: 0 below about -37.5 (underflow, no message), 1 for large x,
// NaN for NaN.
double DNORDF(double x);

// Elapsed wall-clock time. The clock state is passed, not global.
struct ElapsedClock {
    bool started = false;
    std::int64_t start_ticks = 0;  // UTC system time of the first call, 100-ns units
};

// ELAPSED_SECONDS: the first call on a clock records the current UTC system time (millisecond
// resolution) and returns 0; each later call returns the seconds since that first call, the
// difference of the two times in 100-nanosecond units divided by 10,000,000.
double ELAPSED_SECONDS(ElapsedClock* clock);
