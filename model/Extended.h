// Extended: the type of the model's extended-precision intermediates, and the operations on it
// that C++ spells no operator for. Deliberately no model arithmetic here: Numeric.h holds it.
//
// The model's bits are defined by the x87 under the control word 0x037F. Where GCC or Clang
// targets x86 with the x87's 80-bit long double, Extended is that long double, and every
// operation here is the instruction the model has always used: the same code, at no cost.
// Everywhere else (ARM, other processors, compilers whose long double is double or 128 bits),
// and on x86 when OSTR_SOFT_EXTENDED is defined, so that it can be tested and timed natively,
// Extended is SoftExtended (ExtendedSoft.h), which computes the same bits with integers.
//
// Code written against Extended reads the same on both: arithmetic and comparisons with
// doubles and integers mix freely, an Extended is made from a double or integer by
// Extended(x), and leaves for a double only through ExtendedToDouble; there are no long
// double literals, which SoftExtended refuses.
#pragma once

#include <cstdint>
#include <cstring>

// The x87 is there to compute with where the compiler targets x86 with an 80-bit long double.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__)) &&     \
    defined(__LDBL_MANT_DIG__) && __LDBL_MANT_DIG__ == 64
#define OSTR_HAS_X87 1
#else
#define OSTR_HAS_X87 0
#endif

#if OSTR_HAS_X87 && !(defined(OSTR_SOFT_EXTENDED) && OSTR_SOFT_EXTENDED)
#define OSTR_EXTENDED_IS_X87 1
#else
#define OSTR_EXTENDED_IS_X87 0
#include "model/ExtendedSoft.h"
#endif

namespace ostr {

// An extended value's two fields as the x87 keeps them: sign and biased exponent, significand
// with its integer bit.
struct ExtendedBits {
    uint16_t SignExponent;
    uint64_t Significand;
};

inline bool operator==(ExtendedBits a, ExtendedBits b) {
    return a.SignExponent == b.SignExponent && a.Significand == b.Significand;
}
inline bool operator!=(ExtendedBits a, ExtendedBits b) {
    return !(a == b);
}

#if OSTR_HAS_X87

// The x87's own operations, which Extended uses on x86 and against which the software form is
// checked there.

// x -> x rounded once to double, nearest even (FSTP m64).
inline double X87ToDouble(long double x) {
    return static_cast<double>(x);
}

// x -> x rounded to the nearest int32, ties to even; INT32_MIN beyond the range (FISTP m32).
inline int32_t X87ToInt32(long double x) {
    int32_t result;
    asm("fistpl %0" : "=m"(result) : "t"(x) : "st");
    return result;
}

// x -> x rounded to the nearest integer, ties to even (FRNDINT).
inline long double X87RoundToInteger(long double x) {
    long double result;
    asm("frndint" : "=t"(result) : "0"(x));
    return result;
}

// (x, r) -> x * 2^r with r truncated towards zero, rounded once into the range (FSCALE).
inline long double X87Scale(long double x, long double r) {
    long double result;
    asm("fscale" : "=t"(result) : "0"(x), "u"(r));
    return result;
}

// x -> |x| (FABS).
inline long double X87Abs(long double x) {
    return __builtin_fabsl(x);
}

// 2^e for e in [-16445, 16383], by squaring: exact, and at compile time too; beyond, an
// infinity or 0.
constexpr long double X87PowerOfTwo(int e) {
    long double result = 1, factor = e < 0 ? 0.5L : 2.0L;
    for (unsigned n = e < 0 ? 0u - static_cast<unsigned>(e) : static_cast<unsigned>(e); n != 0;) {
        if (n & 1) result *= factor;
        if ((n >>= 1) != 0) factor *= factor;
    }
    return result;
}

// (-1)^negative * significand * 2^exponent: exact when the value is representable (a table's
// constants are), else rounded once. Below the normals the scaling takes two steps, the first
// exact, so that the second rounds the exact value.
constexpr long double X87FromParts(bool negative, uint64_t significand, int exponent) {
    long double magnitude = 0;
    if (significand != 0 && exponent >= -16382) {
        magnitude = static_cast<long double>(significand) * X87PowerOfTwo(exponent);
    } else if (significand != 0 && exponent >= -16382 - 16445) {
        magnitude = static_cast<long double>(significand) * X87PowerOfTwo(-16382) *
                    X87PowerOfTwo(exponent + 16382);
    }
    return negative ? -magnitude : magnitude;
}

inline ExtendedBits X87BitsOf(long double x) {
    ExtendedBits bits;
    std::memcpy(&bits.Significand, &x, 8);
    std::memcpy(&bits.SignExponent, reinterpret_cast<const unsigned char*>(&x) + 8, 2);
    return bits;
}

inline long double X87FromBits(ExtendedBits bits) {
    unsigned char raw[sizeof(long double)] = {};
    std::memcpy(raw, &bits.Significand, 8);
    std::memcpy(raw + 8, &bits.SignExponent, 2);
    long double x;
    std::memcpy(&x, raw, sizeof x);
    return x;
}

#endif

#if OSTR_EXTENDED_IS_X87

using Extended = long double;

inline double ExtendedToDouble(Extended x) {
    return X87ToDouble(x);
}
inline int32_t ExtendedToInt32(Extended x) {
    return X87ToInt32(x);
}
inline Extended ExtendedRoundToInteger(Extended x) {
    return X87RoundToInteger(x);
}
inline Extended ExtendedScale(Extended x, Extended r) {
    return X87Scale(x, r);
}
inline Extended ExtendedAbs(Extended x) {
    return X87Abs(x);
}
constexpr Extended ExtendedFromParts(bool negative, uint64_t significand, int exponent) {
    return X87FromParts(negative, significand, exponent);
}
inline ExtendedBits ExtendedBitsOf(Extended x) {
    return X87BitsOf(x);
}
inline Extended ExtendedFromBits(ExtendedBits bits) {
    return X87FromBits(bits);
}

#else

using Extended = SoftExtended;

inline double ExtendedToDouble(Extended x) {
    return x.ToDouble();
}
inline int32_t ExtendedToInt32(Extended x) {
    return x.ToInt32();
}
inline Extended ExtendedRoundToInteger(Extended x) {
    return x.RoundToInteger();
}
inline Extended ExtendedScale(Extended x, Extended r) {
    return x.Scale(r);
}
inline Extended ExtendedAbs(Extended x) {
    return x.Abs();
}
// Rounded once like the x87 form, and for any exponent.
constexpr Extended ExtendedFromParts(bool negative, uint64_t significand, int exponent) {
    return Extended::FromParts(negative, significand, exponent);
}
inline ExtendedBits ExtendedBitsOf(Extended x) {
    return {x.SignExponent, x.Significand};
}
inline Extended ExtendedFromBits(ExtendedBits bits) {
    return Extended::FromBits(bits.SignExponent, bits.Significand);
}

#endif

} // namespace ostr
