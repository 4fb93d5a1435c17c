// The extended-precision primitives the model computes with, one x87 instruction each.
// Deliberately nothing of the model here: this header includes nothing of ours.
#pragma once

#include <cstdint>

// The x87 unit is the reference: 64-bit significand, round to nearest even, every exception
// masked. Every `long double` intermediate of the model relies on this mode.
inline void SetExtendedPrecisionMode() {
    const uint16_t controlWord = 0x037F;
    asm volatile("fldcw %0" : : "m"(controlWord));
}

inline uint16_t ExtendedControlWord() {
    uint16_t controlWord;
    asm volatile("fnstcw %0" : "=m"(controlWord));
    return controlWord;
}

// x -> x rounded once to double: every value the model keeps ("stores") passes through here.
inline double Stored(long double x) { return static_cast<double>(x); }

// x -> log2(x) for x > 0, in extended precision.
// FYL2X with y = 1: log2l may take another route near 1, and the product with 1 is exact.
inline long double Log2(long double x) {
    long double result;
    asm("fld1\n\tfxch %%st(1)\n\tfyl2x" : "=t"(result) : "0"(x));
    return result;
}

// f -> 2^f - 1 for |f| <= 0.5, in extended precision (F2XM1, defined on [-1, 1]).
inline long double Exp2Minus1(long double f) {
    long double result;
    asm("f2xm1" : "=t"(result) : "0"(f));
    return result;
}

// x -> x rounded to the nearest integer, ties to even (FRNDINT under the mode above).
inline long double RoundToInteger(long double x) {
    long double result;
    asm("frndint" : "=t"(result) : "0"(x));
    return result;
}

// (x, r) -> x * 2^r for an integral r, exact unless the result leaves the range (FSCALE).
inline long double ScaleByPowerOfTwo(long double x, long double r) {
    long double result;
    asm("fscale" : "=t"(result) : "0"(x), "u"(r));
    return result;
}

// x -> x rounded to the nearest int32, ties to even (FISTP).
inline int32_t RoundToInt32(long double x) {
    int32_t result;
    asm("fistpl %0" : "=m"(result) : "t"(x) : "st");
    return result;
}
