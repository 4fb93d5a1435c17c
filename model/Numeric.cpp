// Correctly rounded log2 and 2^f - 1 to the 64-bit extended significand.
// The fast path is integer arithmetic in signed 128-bit fixed point (unit 2^-112, from the
// tables' FixedFractionBits), so it gives the same bits on every processor, with or without
// FMA, vector units or 128-bit integers; MPFR settles the rare arguments where the fast result
// lies too close to a rounding boundary to decide.
//
// Error bound, in units of 2^-112 (each named step is one truncation of at most 1 unit):
//   log2: the reduced argument r (two steps, scaled by log2(e) < 1.45: 2.9), r^2 / 2 (0.5),
//   r^3 / 3 (1), the double-precision tail r^4 (-1/4 + r/5 - r^2/6) with |r| <= 2^-16 (1.1),
//   the series cut after r^6 (0.2), the product by log2(e) (1), two table entries (0.5 each):
//   under 9 units in all.
//   2^f - 1: the table product (2.5 with its entries), u = t ln 2 with |t| <= 2^-16 (1),
//   u^2 / 2, u^3 / 6 and the double tail (3), scaled by the table product (< 1.42: 7), the
//   last product (1): under 12 units.
// The rounding test allows ErrorUnits = 32, nearly three times either bound.
//
// The stored forms (StoredLog2, StoredExp2) first try a fast approximation in extended
// precision, whose error bounds are worked out beside them; the exact functions above settle
// the few arguments whose error interval straddles a rounding boundary of the stored double.
#include "model/Numeric.h"

#include <mpfr.h>

#include <cstring>
#include <type_traits>

#include "model/Compiler.h"
#include "model/NumericTables.h"

// The fixed point needs signed and unsigned 128-bit integers: the compiler's where it has them
// (every 64-bit target), else two words (32-bit x86 and ARM). SSE2 rounds a double to the
// nearest int32 in one instruction; elsewhere the same rounding takes two additions.
// OSTR_PORTABLE_NUMERIC takes the portable forms everywhere, so that x86-64 can test them.
#if defined(__SIZEOF_INT128__) && !(defined(OSTR_PORTABLE_NUMERIC) && OSTR_PORTABLE_NUMERIC)
#define OSTR_NUMERIC_NATIVE_INT128 1
#else
#define OSTR_NUMERIC_NATIVE_INT128 0
#include "model/ExtendedSoft.h" // for its 64 x 64-bit product
#endif
#if defined(__SSE2__) && !(defined(OSTR_PORTABLE_NUMERIC) && OSTR_PORTABLE_NUMERIC)
#define OSTR_NUMERIC_SSE2 1
#include <emmintrin.h>
#else
#define OSTR_NUMERIC_SSE2 0
#endif

namespace ostr {

namespace {

#if OSTR_NUMERIC_NATIVE_INT128
using Int128 = __int128;
using Uint128 = unsigned __int128;
#else
// A 128-bit integer as two words, two's complement, with what __int128 does for each operation
// the fixed point uses: sums, differences and products modulo 2^128, shifts by 0 to 127 bits
// (arithmetic to the right when Signed), comparisons, and conversions that truncate to the low
// bits or extend by the sign.
template <bool Signed> struct PortableInteger128 {
    uint64_t High = 0, Low = 0;

    constexpr PortableInteger128() = default;
    template <class T, typename std::enable_if<std::is_integral<T>::value, int>::type = 0>
    constexpr PortableInteger128(T value) // implicit, as for the built-in integers
        : High(std::is_signed<T>::value && value < 0 ? ~uint64_t{0} : 0),
          Low(static_cast<uint64_t>(value)) {}
    template <bool S>
    explicit constexpr PortableInteger128(PortableInteger128<S> value)
        : High(value.High), Low(value.Low) {}
    template <class T, typename std::enable_if<std::is_integral<T>::value, int>::type = 0>
    explicit constexpr operator T() const {
        return static_cast<T>(Low);
    }

    constexpr bool IsNegative() const { return Signed && (High >> 63) != 0; }

    friend constexpr PortableInteger128 operator+(PortableInteger128 a, PortableInteger128 b) {
        PortableInteger128 sum;
        sum.Low = a.Low + b.Low;
        sum.High = a.High + b.High + (sum.Low < a.Low);
        return sum;
    }
    friend constexpr PortableInteger128 operator-(PortableInteger128 a, PortableInteger128 b) {
        PortableInteger128 difference;
        difference.Low = a.Low - b.Low;
        difference.High = a.High - b.High - (a.Low < b.Low);
        return difference;
    }
    constexpr PortableInteger128 operator-() const { return PortableInteger128{} - *this; }
    friend constexpr PortableInteger128 operator*(PortableInteger128 a, PortableInteger128 b) {
        const extended_detail::WideWord low = extended_detail::PortableWide::Multiply(a.Low, b.Low);
        PortableInteger128 product;
        product.Low = low.Low;
        product.High = low.High + a.High * b.Low + a.Low * b.High;
        return product;
    }
    friend constexpr PortableInteger128 operator<<(PortableInteger128 a, int n) {
        if (n == 0) return a;
        PortableInteger128 shifted;
        if (n >= 64) {
            shifted.High = a.Low << (n - 64);
        } else {
            shifted.High = a.High << n | a.Low >> (64 - n);
            shifted.Low = a.Low << n;
        }
        return shifted;
    }
    friend constexpr PortableInteger128 operator>>(PortableInteger128 a, int n) {
        if (n == 0) return a;
        const uint64_t fill = a.IsNegative() ? ~uint64_t{0} : 0;
        PortableInteger128 shifted;
        if (n >= 64) {
            shifted.High = fill;
            shifted.Low = n == 64 ? a.High : (a.High >> (n - 64) | fill << (128 - n));
        } else {
            shifted.High = a.High >> n | fill << (64 - n);
            shifted.Low = a.Low >> n | a.High << (64 - n);
        }
        return shifted;
    }
    friend constexpr PortableInteger128 operator|(PortableInteger128 a, PortableInteger128 b) {
        PortableInteger128 result;
        result.High = a.High | b.High;
        result.Low = a.Low | b.Low;
        return result;
    }
    friend constexpr PortableInteger128 operator&(PortableInteger128 a, PortableInteger128 b) {
        PortableInteger128 result;
        result.High = a.High & b.High;
        result.Low = a.Low & b.Low;
        return result;
    }
    friend constexpr bool operator==(PortableInteger128 a, PortableInteger128 b) {
        return a.High == b.High && a.Low == b.Low;
    }
    friend constexpr bool operator!=(PortableInteger128 a, PortableInteger128 b) {
        return !(a == b);
    }
    friend constexpr bool operator<(PortableInteger128 a, PortableInteger128 b) {
        if (a.High != b.High) {
            if (Signed && a.IsNegative() != b.IsNegative()) return a.IsNegative();
            return a.High < b.High;
        }
        return a.Low < b.Low;
    }
    friend constexpr bool operator>(PortableInteger128 a, PortableInteger128 b) { return b < a; }
    friend constexpr bool operator<=(PortableInteger128 a, PortableInteger128 b) {
        return !(b < a);
    }
};
using Int128 = PortableInteger128<true>;
using Uint128 = PortableInteger128<false>;
#endif

// The fields of a double.
constexpr int DoubleFractionBits = 52;
constexpr uint64_t DoubleFractionMask = (uint64_t{1} << DoubleFractionBits) - 1;
constexpr int DoubleExponentBias = 1023;

OSTR_ALWAYS_INLINE int BiasedExponent(uint64_t bits) {
    return static_cast<int>(bits >> DoubleFractionBits & 0x7FF);
}

constexpr Uint128 ErrorUnits = 32;
// The rounding test needs the result's 64 bits to sit well above the error, 16 bits or more:
// |y| >= 2^-33.
constexpr int MinimumBits = 64 + 16;

// x * 2^n for a signed x: shifted as unsigned, since shifting a negative number left is
// undefined before C++20.
OSTR_ALWAYS_INLINE Int128 ShiftLeft(Int128 x, int n) {
    return static_cast<Int128>(static_cast<Uint128>(x) << n);
}

// x in units of 2^-FixedFractionBits as i / 2^bits + rest, i the nearest integer (ties up):
// |rest| <= 2^-(bits + 1).
OSTR_ALWAYS_INLINE int SplitNearest(Int128 x, int bits, Int128& rest) {
    const int shift = FixedFractionBits - bits;
    const int i = static_cast<int>((x + (static_cast<Int128>(1) << (shift - 1))) >> shift);
    rest = x - ShiftLeft(i, shift);
    return i;
}

OSTR_ALWAYS_INLINE Uint128 Fixed(const Fixed128& value) {
    return static_cast<Uint128>(value.High) << 64 | value.Low;
}

// (x * y) / 2^112 for x, y < 2^116, truncated: off by less than 1 unit.
OSTR_ALWAYS_INLINE Uint128 MultiplyMagnitudes(Uint128 x, Uint128 y) {
    const uint64_t xh = static_cast<uint64_t>(x >> 64), xl = static_cast<uint64_t>(x);
    const uint64_t yh = static_cast<uint64_t>(y >> 64), yl = static_cast<uint64_t>(y);
    const Uint128 middle = static_cast<Uint128>(xh) * yl + static_cast<Uint128>(xl) * yh +
                           (static_cast<Uint128>(xl) * yl >> 64);
    return (static_cast<Uint128>(xh) * yh << (128 - FixedFractionBits)) +
           (middle >> (FixedFractionBits - 64));
}

OSTR_ALWAYS_INLINE Uint128 Magnitude(Int128 a) {
    return a < 0 ? -static_cast<Uint128>(a) : static_cast<Uint128>(a);
}

// (a * c) / 2^112 for |a|, c < 2^116, c >= 0, truncated toward zero.
OSTR_ALWAYS_INLINE Int128 FixedMultiply(Int128 a, Uint128 c) {
    const Int128 product = static_cast<Int128>(MultiplyMagnitudes(Magnitude(a), c));
    return a < 0 ? -product : product;
}

OSTR_ALWAYS_INLINE Int128 FixedSquare(Int128 a) {
    const Uint128 x = Magnitude(a);
    return static_cast<Int128>(MultiplyMagnitudes(x, x));
}

// |x| < 2^111, converted through its top bits; the double's own rounding dominates the error.
OSTR_ALWAYS_INLINE double ToDouble(Int128 x) {
    return static_cast<double>(static_cast<int64_t>(x >> (FixedFractionBits - 64))) * 0x1p-64;
}
OSTR_ALWAYS_INLINE Int128 FromDouble(double x) {
    constexpr double unit = static_cast<double>(uint64_t{1} << (FixedFractionBits - 64)) * 0x1p64;
    return static_cast<Int128>(static_cast<int64_t>(x * unit));
}

OSTR_ALWAYS_INLINE int BitLength(Uint128 x) {
    const uint64_t high = static_cast<uint64_t>(x >> 64);
    return high ? 128 - __builtin_clzll(high) : 64 - __builtin_clzll(static_cast<uint64_t>(x));
}

// sign * significand * 2^exponent, the significand's top bit set.
OSTR_ALWAYS_INLINE Extended MakeExtended(bool negative, uint64_t significand, int exponent) {
    const uint16_t top = static_cast<uint16_t>((negative ? 0x8000 : 0) | (exponent + 63 + 16383));
    return ExtendedFromBits({top, significand});
}

// Rounds y * 2^-112, known to within ErrorUnits, to the nearest 64-bit significand. False when
// the true value could lie on either side of a rounding boundary.
OSTR_ALWAYS_INLINE bool RoundFixed(Int128 y, Extended& result) {
    const bool negative = y < 0;
    const Uint128 magnitude = Magnitude(y);
    if (magnitude == 0) return false;
    const int bits = BitLength(magnitude);
    if (bits < MinimumBits) return false;
    const int dropped = bits - 64;
    const Uint128 rest = magnitude & ((static_cast<Uint128>(1) << dropped) - 1);
    const Uint128 half = static_cast<Uint128>(1) << (dropped - 1);
    const Uint128 distance = rest > half ? rest - half : half - rest;
    if (distance <= ErrorUnits) return false;
    uint64_t significand = static_cast<uint64_t>(magnitude >> dropped);
    int exponent = dropped - FixedFractionBits;
    if (rest > half && ++significand == 0) { // rounded up to the next power of two
        significand = uint64_t{1} << 63;
        exponent += 1;
    }
    result = MakeExtended(negative, significand, exponent);
    return true;
}

#if !OSTR_EXTENDED_IS_X87
// y, of 64 bits, as an Extended, exactly: its significand through GMP, since the host's long
// double need not be the x87's (ARM64's has 113 bits, 32-bit ARM's is double). NaN is the one
// the x87's long double gets from MPFR: the negative quiet default.
Extended FromMpfr(mpfr_srcptr y) {
    const bool negative = mpfr_signbit(y) != 0;
    if (mpfr_nan_p(y)) return ExtendedFromBits({0xFFFF, uint64_t{3} << 62});
    if (mpfr_inf_p(y))
        return ExtendedFromBits(
            {static_cast<uint16_t>(negative ? 0xFFFF : 0x7FFF), uint64_t{1} << 63});
    if (mpfr_zero_p(y)) return ExtendedFromParts(negative, 0, 0);
    mpz_t z;
    mpz_init(z);
    const mpfr_exp_t exponent = mpfr_get_z_2exp(z, y);
    uint64_t significand = 0; // |z| < 2^64: one word, least significant first
    mpz_export(&significand, nullptr, -1, sizeof significand, 0, 0, z);
    mpz_clear(z);
    return ExtendedFromParts(negative, significand, static_cast<int>(exponent));
}
#endif

// MPFR at 64 bits, rounding to nearest: correctly rounded by construction.
Extended ByMpfr(int (*function)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), double argument) {
    mpfr_t x, y;
    mpfr_init2(x, 53);
    mpfr_init2(y, 64);
    mpfr_set_d(x, argument, MPFR_RNDN);
    function(y, x, MPFR_RNDN);
#if OSTR_EXTENDED_IS_X87
    const Extended result = mpfr_get_ld(y, MPFR_RNDN);
#else
    const Extended result = FromMpfr(y);
#endif
    mpfr_clears(x, y, static_cast<mpfr_ptr>(nullptr));
    return result;
}

} // namespace

Extended Log2ByMpfr(double v) {
    return ByMpfr(mpfr_log2, v);
}
Extended Exp2Minus1ByMpfr(double f) {
    return ByMpfr(mpfr_exp2m1, f);
}

Extended Log2(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int biased = BiasedExponent(bits);
    const uint64_t fraction = bits & DoubleFractionMask;
    if ((bits >> 63) || biased == 0x7FF || (biased == 0 && fraction == 0)) return Log2ByMpfr(v);
    // v = m * 2^(e - 52), 2^52 <= m < 2^53.
    constexpr uint64_t one = uint64_t{1} << DoubleFractionBits;
    uint64_t m;
    int e;
    if (biased == 0) {
        const int shift = __builtin_clzll(fraction) - (63 - DoubleFractionBits);
        m = fraction << shift;
        e = 1 - DoubleExponentBias - shift;
    } else {
        m = fraction | one;
        e = biased - DoubleExponentBias;
    }
    if (m == one) return Extended(e);

    // First step: m * c1 = 1 + r1 exactly, |r1| < 2^-8, with log2(c1) from the table.
    const uint32_t i = static_cast<uint32_t>(m >> (DoubleFractionBits - Log2Step1Bits)) &
                       ((1u << Log2Step1Bits) - 1);
    constexpr int scaledBits = DoubleFractionBits + Log2Scale1Bits;
    const Uint128 scaled = static_cast<Uint128>(m) * Log2Scale1[i]; // units of 2^-scaledBits
    const Int128 r1 = (static_cast<Int128>(scaled) - (static_cast<Int128>(1) << scaledBits)) >>
                      (scaledBits - FixedFractionBits);
    // Second step: (1 + r1)(1 + d) = 1 + r2, d = D / 2^30, |r2| <= 2^-16. The table's j cover
    // every |r1| < 2^-8; the clamp guards its index all the same.
    static_assert(Log2Step2Reach == 1 << (Log2Step2Bits - Log2Step1Bits - 1), "|r1| < 2^-8");
    int j = static_cast<int>(r1 >> (FixedFractionBits - Log2Step2Bits));
    j = j < -Log2Step2Reach ? -Log2Step2Reach : j > Log2Step2Reach - 1 ? Log2Step2Reach - 1 : j;
    const Int128 d = Log2Scale2[j + Log2Step2Reach];
    const Int128 r =
        r1 + ShiftLeft(d, FixedFractionBits - Log2Scale2Bits) + ((r1 * d) >> Log2Scale2Bits);

    // ln(1 + r) = r - r^2/2 + r^3/3 - r^4/4 + r^5/5 - r^6/6 + ...
    const Int128 square = FixedSquare(r);
    const Int128 cube = FixedMultiply(r, static_cast<Uint128>(square));
    const double rd = ToDouble(r);
    const double tail = rd * rd * (rd * rd) * (-0.25 + rd * (0.2 - rd * (1.0 / 6)));
    const Int128 ln = r - (square >> 1) + FixedMultiply(cube, Fixed(FixedThird)) + FromDouble(tail);
    const Int128 y = ShiftLeft(e, FixedFractionBits) + static_cast<Int128>(Fixed(Log2Offset1[i])) +
                     static_cast<Int128>(Fixed(Log2Offset2[j + Log2Step2Reach])) +
                     FixedMultiply(ln, Fixed(FixedLog2E));
    Extended result;
    return RoundFixed(y, result) ? result : Log2ByMpfr(v);
}

Extended Exp2Minus1(double f) {
    if (f == 0) return f;
    uint64_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const int e = BiasedExponent(bits) - DoubleExponentBias;
    // Outside [2^-41, 0.5] in magnitude (or not a number): the rare cases go to MPFR.
    if (e < -41 || e > -1 || (e == -1 && (bits & DoubleFractionMask) != 0))
        return Exp2Minus1ByMpfr(f);
    const uint64_t m = (bits & DoubleFractionMask) | uint64_t{1} << DoubleFractionBits;
    // f in units of 2^-FixedFractionBits, exactly.
    Int128 x = static_cast<Int128>(m) << (e + FixedFractionBits - DoubleFractionBits);
    if (bits >> 63) x = -x;

    // 2^f = 2^(i1/128) * 2^(i2/2^15) * 2^t, |t| <= 2^-16: each step's table covers the
    // remainder the step before leaves, the first |f| <= 1/2.
    static_assert(Exp2Step1Reach == 1 << (Exp2Step1Bits - 1), "|f| <= 1/2");
    static_assert(Exp2Step2Reach == 1 << (Exp2Step2Bits - Exp2Step1Bits - 1), "|t1| <= 2^-8");
    Int128 t1, t;
    const int i1 = SplitNearest(x, Exp2Step1Bits, t1);
    const int i2 = SplitNearest(t1, Exp2Step2Bits, t);

    // 2^t - 1 = u + u^2/2 + u^3/6 + u^4/24 + u^5/120 + u^6/720 + ..., u = t ln 2.
    const Int128 u = FixedMultiply(t, Fixed(FixedLn2));
    const Int128 square = FixedSquare(u);
    const Int128 cube = FixedMultiply(u, static_cast<Uint128>(square));
    const double ud = ToDouble(u);
    const double tail = ud * ud * (ud * ud) * (1.0 / 24 + ud * (1.0 / 120 + ud * (1.0 / 720)));
    const Int128 p = u + (square >> 1) + FixedMultiply(cube, Fixed(FixedSixth)) + FromDouble(tail);
    const Uint128 power = MultiplyMagnitudes(Fixed(Exp2Step1[i1 + Exp2Step1Reach]),
                                             Fixed(Exp2Step2[i2 + Exp2Step2Reach]));
    const Int128 z = static_cast<Int128>(power) + FixedMultiply(p, power) -
                     (static_cast<Int128>(1) << FixedFractionBits);
    Extended result;
    return RoundFixed(z, result) ? result : Exp2Minus1ByMpfr(f);
}

namespace {

Extended Absolute(Extended x) {
    return x < 0 ? -x : x;
}

// 2^r for an integral r in [-1100, 1023], exactly; FSCALE is slow.
Extended PowerOfTwo(int r) {
    const int shift = r < -1022 ? 100 : 0;
    const uint64_t bits = static_cast<uint64_t>(r + shift + DoubleExponentBias)
                          << DoubleFractionBits;
    double power;
    std::memcpy(&power, &bits, sizeof power);
    return shift ? power * Extended(0x1p-100) : Extended(power);
}

// x rounded to the nearest int, ties to even, for |x| < 2^31 under the mode
// SetExtendedPrecisionMode sets: SSE2's conversion, or else adding 1.5 * 2^52, whose sum keeps
// no fraction bits for |x| < 2^51, and taking it away again.
OSTR_ALWAYS_INLINE int NearestInt(double x) {
#if OSTR_NUMERIC_SSE2
    return _mm_cvtsd_si32(_mm_set_sd(x));
#else
    const double shifter = 0x1.8p52;
    return static_cast<int>((x + shifter) - shifter);
#endif
}

// The double stored from anywhere in [low, high]: the stored value if it is the same for both
// ends (rounding is monotone), else no answer.
bool StoredBetween(Extended low, Extended high, double& result) {
    result = Stored(low);
    return result == Stored(high);
}

} // namespace

// v = m * 2^e with m in [0.75, 1.5); m * s = 1 + r exactly for the table's 11-bit scale s, and
// log2(v) = e - log2(s) + log2(1 + r), |r| <= 2^-9, with log2(1 + r) =
// r log2(e) + r^2 (-log2(e)/2 + r Q(r)) and Q, the terms from r^3 to r^7, with coefficients in
// double.
// Error of y: at most 2^-62 |y| when the offset -log2(s) is 0 (e = 0 beside m = 1: y = L) or
// e != 0 (|y| >= 0.41); at most 2^-59 |y| for e = 0 otherwise, where |y| >= 0.0028 and the
// offset's own rounding (up to 2^-65 * 0.6) dominates. The margin adds the correctly rounded
// value's half unit and the rounding of the interval's ends (2^-64 |y| each): 2^-61 (the sum
// is under 1.5 * 2^-62), and 2^-56 where the offset cancels.
double StoredLog2(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int biased = BiasedExponent(bits);
    if ((bits >> 63) || biased == 0 || biased == 0x7FF) return Stored(Log2(v));
    // m in [0.75, 1.5): a fraction of 1.5 or more is halved, without a branch.
    static_assert(FastLog2Low == 0.75 && FastLog2Steps == FastLog2StepsPerUnit * 3 / 4,
                  "the table covers [0.75, 1.5)");
    static_assert(DoubleFractionBits + 1 + FastLog2ScaleBits <= 64, "m * scale is exact");
    const uint64_t fraction = bits & DoubleFractionMask;
    const uint64_t halved = fraction >> (DoubleFractionBits - 1);
    const int e = biased - DoubleExponentBias + static_cast<int>(halved);
    const uint64_t mBits = fraction | (uint64_t{DoubleExponentBias} - halved) << DoubleFractionBits;
    double m;
    std::memcpy(&m, &mBits, sizeof m);
    const int i = static_cast<int>((m - FastLog2Low) * FastLog2StepsPerUnit);
    const Extended r = Extended(m) * FastLog2Scale[i] - Extended(1.0);
    // The tail in extended precision straight from r: no trip through the SSE registers.
    const double* const c = FastLog2Tail;
    const Extended r2 = r * r;
    const Extended tail = (c[0] + r * c[1]) + r2 * ((c[2] + r * c[3]) + r2 * c[4]);
    const Extended l = r * FastLog2E + r2 * (FastHalfLog2E + r * tail);
    const Extended y = (Extended(e) + FastLog2Offset[i]) + l;
    const bool cancelling = e == 0 && i != FastLog2Unit && i != FastLog2Unit + 1;
    const Extended margin = Absolute(y) * (cancelling ? Extended(0x1p-56) : Extended(0x1p-61));
    double result;
    if (StoredBetween(y - margin, y + margin, result)) return result;
    return Stored(Log2(v));
}

// 2^f = 2^(i/256) * P(t), f = i/256 + t exactly, |t| <= 2^-9, P(t) = 1 + t ln 2 +
// t^2 ((ln 2)^2/2 + t R(t)) with R, the terms from t^3 to t^5, in double. P is within 2^-62.9
// of its true value (two roundings near 1, the series cut at 2^-66.7), so a is within 2^-61.6
// of 2^f (with the table entry and the product, a < 1.42). The value the exact path scales,
// (2^f - 1 rounded) + 1 rounded, is within 2^-63.7 of 2^f; with the rounding of the
// interval's ends (2^-64 each) all of it stays under 2^-61.2, inside the margin 2^-60.
// Scaling by 2^r is exact and storing is monotone.
double StoredExp2(double x) {
    // Outside [-1100, 1023] every candidate stores as 0 (a < 1.42), or the exact path decides.
    if (!(x >= -1100.0 && x <= 1023.0)) {
        if (x < -1100.0) return 0.0;
        const Extended r = RoundToInteger(x);
        return Stored(ScaleByPowerOfTwo(Exp2Minus1(Stored(x - r)) + Extended(1.0), r));
    }
    // r = x rounded to the nearest integer, ties to even, as FRNDINT does, and much faster.
    // f = x - r is exact, |f| <= 1/2.
    const int r = NearestInt(x);
    const double f = x - r;
    const Extended scale = PowerOfTwo(r);
    if (f == 0) return Stored(scale);
    static_assert(FastExp2Reach == FastExp2StepsPerUnit / 2, "the table covers |f| <= 1/2");
    const int i = NearestInt(f * FastExp2StepsPerUnit);
    const double t = f - i / static_cast<double>(FastExp2StepsPerUnit);
    const double* const c = FastExp2Tail;
    const double tail = c[0] + t * (c[1] + t * c[2]);
    const Extended p = (Extended(1.0) + t * FastLn2) +
                       (Extended(t) * t) * (FastHalfLn2Squared + t * Extended(tail));
    const Extended a = FastExp2Step[i + FastExp2Reach] * p;
    const Extended margin = Extended(0x1p-60);
    double result;
    if (StoredBetween((a - margin) * scale, (a + margin) * scale, result)) return result;
    return Stored((Exp2Minus1(f) + Extended(1.0)) * scale);
}

} // namespace ostr
