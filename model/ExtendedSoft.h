// The x87's 80-bit extended format in integers alone, giving the bits the x87 gives under the
// control word 0x037F (64-bit significand, round to nearest even, every exception masked) on
// any host. Deliberately no choice of type here (Extended.h makes it) and nothing of ours
// included.
//
// A value is the x87's own pair of fields: a 64-bit significand with an explicit integer bit
// and a sign-exponent word, exponent biased by 16383. Each operation unpacks its operands to a
// normalised significand and an unbounded exponent, computes the exact result or its first 128
// bits with a sticky bit, and rounds once, to nearest even, into the format's range: results
// below the smallest normal are denormalised and rounded there, as the x87 does with underflow
// masked, and results beyond the largest finite value become infinities. The encodings that
// arithmetic never forms (pseudo-denormals, unnormals, pseudo-infinities and pseudo-NaNs) are
// taken at their numerical value instead of being refused as the x87 refuses them.
//
// The 64 x 64 -> 128-bit product and the 128 / 64-bit quotient come from the Wide policy:
// NativeWide uses unsigned __int128 where the compiler has it, PortableWide 32-bit halves, for
// targets without it (32-bit x86, 32-bit ARM) and for testing those on a 64-bit host.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

// A conversion from double that can run at compile time needs the compiler's bit cast
// (C++17 has no std::bit_cast); without one it still works, at run time only.
#if defined(__has_builtin)
#if __has_builtin(__builtin_bit_cast)
#define OSTR_EXTENDED_HAS_BIT_CAST 1
#endif
#endif
#ifdef OSTR_EXTENDED_HAS_BIT_CAST
#define OSTR_EXTENDED_BIT_CAST_CONSTEXPR constexpr
#else
#define OSTR_EXTENDED_BIT_CAST_CONSTEXPR
#endif

// The operations sit in the model's inner loops: the path for normal operands and results is
// inlined whole, and everything else (zeros, denormals, infinities, NaNs, results beyond the
// normals, far-apart or cancelling operands) is one call away, out of the way of the caller's
// code.
#if defined(__GNUC__)
#define OSTR_EXTENDED_INLINE __attribute__((always_inline))
#define OSTR_EXTENDED_RARE __attribute__((noinline))
#define OSTR_EXTENDED_USUALLY(condition) __builtin_expect(static_cast<bool>(condition), 1)
#define OSTR_EXTENDED_EITHER(condition)                                                            \
    __builtin_expect_with_probability(static_cast<bool>(condition), 1, 0.5)
#else
#define OSTR_EXTENDED_INLINE
#define OSTR_EXTENDED_RARE
#define OSTR_EXTENDED_USUALLY(condition) (condition)
#define OSTR_EXTENDED_EITHER(condition) (condition)
#endif

namespace ostr {

namespace extended_detail {

// x != 0 -> the number of zero bits above its highest set bit.
constexpr int CountLeadingZeros(uint64_t x) {
#if defined(__GNUC__)
    return __builtin_clzll(x);
#else
    int n = 0;
    if (!(x >> 32)) n += 32, x <<= 32;
    if (!(x >> 48)) n += 16, x <<= 16;
    if (!(x >> 56)) n += 8, x <<= 8;
    if (!(x >> 60)) n += 4, x <<= 4;
    if (!(x >> 62)) n += 2, x <<= 2;
    if (!(x >> 63)) n += 1;
    return n;
#endif
}

OSTR_EXTENDED_BIT_CAST_CONSTEXPR inline uint64_t DoubleBits(double x) {
#ifdef OSTR_EXTENDED_HAS_BIT_CAST
    return __builtin_bit_cast(uint64_t, x);
#else
    uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
#endif
}

inline double DoubleFromBits(uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// A 128-bit number as two words.
struct WideWord {
    uint64_t High;
    uint64_t Low;
};

// The wide steps in 32-bit pieces: four partial products, and Knuth's division with two
// 32-bit quotient digits, each estimated from the divisor's top digit and corrected at most
// twice.
struct PortableWide {
    // a * b exactly.
    static constexpr WideWord Multiply(uint64_t a, uint64_t b) {
        const uint64_t mask = 0xFFFFFFFFu;
        const uint64_t aLow = a & mask, aHigh = a >> 32, bLow = b & mask, bHigh = b >> 32;
        const uint64_t lowLow = aLow * bLow, lowHigh = aLow * bHigh;
        const uint64_t highLow = aHigh * bLow, highHigh = aHigh * bHigh;
        // Under 3 * 2^32: cannot overflow.
        const uint64_t middle = (lowLow >> 32) + (lowHigh & mask) + (highLow & mask);
        return {highHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32),
                middle << 32 | (lowLow & mask)};
    }

    // (high * 2^64 + low) / divisor and the remainder, for divisor >= 2^63 and high < divisor,
    // so that the quotient fits in 64 bits.
    OSTR_EXTENDED_INLINE static constexpr uint64_t Divide(uint64_t high, uint64_t low,
                                                          uint64_t divisor, uint64_t& remainder) {
        const uint64_t base = uint64_t{1} << 32, mask = base - 1;
        const uint64_t divisorHigh = divisor >> 32, divisorLow = divisor & mask;
        const uint64_t lowHigh = low >> 32, lowLow = low & mask;
        // First digit, from high * 2^32 + lowHigh: the estimate is at most 2 too large. The
        // product is only formed once the digit is below the base, where it cannot overflow.
        uint64_t digit1 = high / divisorHigh, rest = high - digit1 * divisorHigh;
        while (digit1 >= base || digit1 * divisorLow > (rest << 32 | lowHigh)) {
            --digit1;
            rest += divisorHigh;
            if (rest >= base) break;
        }
        // The partial remainder is below the divisor, so the wrap-around subtraction is exact.
        const uint64_t partial = (high << 32 | lowHigh) - digit1 * divisor;
        uint64_t digit0 = partial / divisorHigh;
        rest = partial - digit0 * divisorHigh;
        while (digit0 >= base || digit0 * divisorLow > (rest << 32 | lowLow)) {
            --digit0;
            rest += divisorHigh;
            if (rest >= base) break;
        }
        remainder = (partial << 32 | lowLow) - digit0 * divisor;
        return digit1 << 32 | digit0;
    }
};

#if defined(__SIZEOF_INT128__)
// The compiler's 128-bit integers: one instruction for the product on 64-bit targets, and a
// library division that takes the quick path for a 64-bit divisor.
struct NativeWide {
    __extension__ typedef unsigned __int128 Uint128;

#if defined(__x86_64__) && defined(__GNUC__)
    // x86-64 divides 128 by 64 bits in one instruction, where the compiler calls a library
    // routine that must also handle quotients wider than 64 bits.
    OSTR_EXTENDED_INLINE static uint64_t DivideInstruction(uint64_t high, uint64_t low,
                                                           uint64_t divisor, uint64_t& remainder) {
        uint64_t quotient;
        asm("divq %[divisor]"
            : "=a"(quotient), "=d"(remainder)
            : [divisor] "rm"(divisor), "a"(low), "d"(high)
            : "cc");
        return quotient;
    }
#endif

    static constexpr WideWord Multiply(uint64_t a, uint64_t b) {
        const Uint128 product = static_cast<Uint128>(a) * b;
        return {static_cast<uint64_t>(product >> 64), static_cast<uint64_t>(product)};
    }

    OSTR_EXTENDED_INLINE static constexpr uint64_t Divide(uint64_t high, uint64_t low,
                                                          uint64_t divisor, uint64_t& remainder) {
#if defined(__x86_64__) && defined(__GNUC__)
        if (!__builtin_is_constant_evaluated())
            return DivideInstruction(high, low, divisor, remainder);
#endif
        const Uint128 dividend = static_cast<Uint128>(high) << 64 | low;
        const uint64_t quotient = static_cast<uint64_t>(dividend / divisor);
        remainder = low - quotient * divisor; // the true remainder is below 2^64
        return quotient;
    }
};
using DefaultWide = NativeWide;
#else
using DefaultWide = PortableWide;
#endif

} // namespace extended_detail

// Call order: none; every operation is a pure function of its operands. Construction from
// double and from any integer of up to 64 bits is exact and implicit, as the promotion of a
// double or an integer to long double is; from long double it is refused, since the host's
// long double is not this format (and on x86 a literal such as 0.1L would be rounded to
// double on the way in).
template <class Wide> class BasicSoftExtended {
  public:
    uint64_t Significand;  // the integer bit is bit 63
    uint16_t SignExponent; // the sign in bit 15, the biased exponent below it

    static constexpr int ExponentBias = 16383;
    static constexpr uint16_t TopExponent = 0x7FFF; // infinities and NaNs
    static constexpr uint64_t IntegerBit = uint64_t{1} << 63;
    static constexpr uint64_t QuietBit = uint64_t{1} << 62;

    constexpr BasicSoftExtended() : Significand(0), SignExponent(0) {}
    OSTR_EXTENDED_BIT_CAST_CONSTEXPR BasicSoftExtended(double value)
        : BasicSoftExtended(FromDoubleBits(extended_detail::DoubleBits(value))) {}
    template <class T, typename std::enable_if<std::is_integral<T>::value, int>::type = 0>
    constexpr BasicSoftExtended(T value)
        : BasicSoftExtended(FromInteger(IsNegativeInteger(value), MagnitudeOf(value))) {}
    BasicSoftExtended(long double) = delete;

    static constexpr BasicSoftExtended FromBits(uint16_t signExponent, uint64_t significand) {
        BasicSoftExtended x;
        x.SignExponent = signExponent;
        x.Significand = significand;
        return x;
    }

    // (-1)^negative * significand * 2^exponent, rounded once if it is not representable.
    static constexpr BasicSoftExtended FromParts(bool negative, uint64_t significand,
                                                 int exponent) {
        if (significand == 0) return Zero(negative);
        const int shift = extended_detail::CountLeadingZeros(significand);
        return Round(negative, exponent + 63 - shift, significand << shift, 0);
    }

    constexpr uint16_t BiasedExponent() const { return SignExponent & TopExponent; }
    constexpr bool IsNegative() const { return (SignExponent >> 15) != 0; }
    constexpr bool IsNaN() const {
        return BiasedExponent() == TopExponent && (Significand << 1) != 0;
    }
    constexpr bool IsInfinite() const {
        return BiasedExponent() == TopExponent && (Significand << 1) == 0;
    }
    constexpr bool IsZero() const { return BiasedExponent() == 0 && Significand == 0; }

    OSTR_EXTENDED_INLINE friend constexpr BasicSoftExtended operator+(BasicSoftExtended a,
                                                                      BasicSoftExtended b) {
        return OSTR_EXTENDED_USUALLY(BothNormal(a, b)) ? AddNormal(FieldsOf(a), FieldsOf(b))
                                                       : Add(a, b);
    }
    OSTR_EXTENDED_INLINE friend constexpr BasicSoftExtended operator-(BasicSoftExtended a,
                                                                      BasicSoftExtended b) {
        return OSTR_EXTENDED_USUALLY(BothNormal(a, b)) ? AddNormal(FieldsOf(a), FieldsOf(-b))
                                                       : Subtract(a, b);
    }
    OSTR_EXTENDED_INLINE friend constexpr BasicSoftExtended operator*(BasicSoftExtended a,
                                                                      BasicSoftExtended b) {
        return OSTR_EXTENDED_USUALLY(BothNormal(a, b)) ? MultiplyNormal(FieldsOf(a), FieldsOf(b))
                                                       : Multiply(a, b);
    }
    OSTR_EXTENDED_INLINE friend constexpr BasicSoftExtended operator/(BasicSoftExtended a,
                                                                      BasicSoftExtended b) {
        return OSTR_EXTENDED_USUALLY(BothNormal(a, b)) ? DivideNormal(FieldsOf(a), FieldsOf(b))
                                                       : Divide(a, b);
    }
    // With a double on one side (exactly a double: integers convert as themselves), the
    // double's own normal test stands for its converted form's, and the conversion is two
    // shifts.
    template <class D, typename std::enable_if<std::is_same<D, double>::value, int>::type = 0>
    OSTR_EXTENDED_INLINE friend OSTR_EXTENDED_BIT_CAST_CONSTEXPR BasicSoftExtended
    operator+(BasicSoftExtended a, D b) {
        const uint64_t bits = extended_detail::DoubleBits(b);
        if (IsNormal(a) && IsNormalDouble(bits))
            return AddNormal(FieldsOf(a), FieldsOfDouble(bits));
        return a + BasicSoftExtended(b);
    }
    template <class D, typename std::enable_if<std::is_same<D, double>::value, int>::type = 0>
    OSTR_EXTENDED_INLINE friend OSTR_EXTENDED_BIT_CAST_CONSTEXPR BasicSoftExtended
    operator+(D a, BasicSoftExtended b) {
        const uint64_t bits = extended_detail::DoubleBits(a);
        if (IsNormal(b) && IsNormalDouble(bits))
            return AddNormal(FieldsOfDouble(bits), FieldsOf(b));
        return BasicSoftExtended(a) + b;
    }
    template <class D, typename std::enable_if<std::is_same<D, double>::value, int>::type = 0>
    OSTR_EXTENDED_INLINE friend OSTR_EXTENDED_BIT_CAST_CONSTEXPR BasicSoftExtended
    operator-(BasicSoftExtended a, D b) {
        const uint64_t bits = extended_detail::DoubleBits(b);
        if (IsNormal(a) && IsNormalDouble(bits))
            return AddNormal(FieldsOf(a), FieldsOfDouble(bits ^ uint64_t{1} << 63));
        return a - BasicSoftExtended(b);
    }
    template <class D, typename std::enable_if<std::is_same<D, double>::value, int>::type = 0>
    OSTR_EXTENDED_INLINE friend OSTR_EXTENDED_BIT_CAST_CONSTEXPR BasicSoftExtended
    operator-(D a, BasicSoftExtended b) {
        const uint64_t bits = extended_detail::DoubleBits(a);
        if (IsNormal(b) && IsNormalDouble(bits))
            return AddNormal(FieldsOfDouble(bits), FieldsOf(-b));
        return BasicSoftExtended(a) - b;
    }
    template <class D, typename std::enable_if<std::is_same<D, double>::value, int>::type = 0>
    OSTR_EXTENDED_INLINE friend OSTR_EXTENDED_BIT_CAST_CONSTEXPR BasicSoftExtended
    operator*(BasicSoftExtended a, D b) {
        const uint64_t bits = extended_detail::DoubleBits(b);
        if (IsNormal(a) && IsNormalDouble(bits))
            return MultiplyNormal(FieldsOf(a), FieldsOfDouble(bits));
        return a * BasicSoftExtended(b);
    }
    template <class D, typename std::enable_if<std::is_same<D, double>::value, int>::type = 0>
    OSTR_EXTENDED_INLINE friend OSTR_EXTENDED_BIT_CAST_CONSTEXPR BasicSoftExtended
    operator*(D a, BasicSoftExtended b) {
        const uint64_t bits = extended_detail::DoubleBits(a);
        if (IsNormal(b) && IsNormalDouble(bits))
            return MultiplyNormal(FieldsOfDouble(bits), FieldsOf(b));
        return BasicSoftExtended(a) * b;
    }
    template <class D, typename std::enable_if<std::is_same<D, double>::value, int>::type = 0>
    OSTR_EXTENDED_INLINE friend OSTR_EXTENDED_BIT_CAST_CONSTEXPR BasicSoftExtended
    operator/(BasicSoftExtended a, D b) {
        const uint64_t bits = extended_detail::DoubleBits(b);
        if (IsNormal(a) && IsNormalDouble(bits))
            return DivideNormal(FieldsOf(a), FieldsOfDouble(bits));
        return a / BasicSoftExtended(b);
    }
    template <class D, typename std::enable_if<std::is_same<D, double>::value, int>::type = 0>
    OSTR_EXTENDED_INLINE friend OSTR_EXTENDED_BIT_CAST_CONSTEXPR BasicSoftExtended
    operator/(D a, BasicSoftExtended b) {
        const uint64_t bits = extended_detail::DoubleBits(a);
        if (IsNormal(b) && IsNormalDouble(bits))
            return DivideNormal(FieldsOfDouble(bits), FieldsOf(b));
        return BasicSoftExtended(a) / b;
    }
    // FCHS: the sign flips, whatever the value, NaNs included.
    constexpr BasicSoftExtended operator-() const {
        return FromBits(SignExponent ^ 0x8000, Significand);
    }
    constexpr BasicSoftExtended operator+() const { return *this; }
    constexpr BasicSoftExtended& operator+=(BasicSoftExtended b) { return *this = *this + b; }
    constexpr BasicSoftExtended& operator-=(BasicSoftExtended b) { return *this = *this - b; }
    constexpr BasicSoftExtended& operator*=(BasicSoftExtended b) { return *this = *this * b; }
    constexpr BasicSoftExtended& operator/=(BasicSoftExtended b) { return *this = *this / b; }

    // IEEE comparisons: a NaN is unordered with everything, and -0 == +0.
    OSTR_EXTENDED_INLINE friend constexpr bool operator==(BasicSoftExtended a,
                                                          BasicSoftExtended b) {
        return Compare(a, b) == Equal;
    }
    OSTR_EXTENDED_INLINE friend constexpr bool operator!=(BasicSoftExtended a,
                                                          BasicSoftExtended b) {
        return Compare(a, b) != Equal;
    }
    OSTR_EXTENDED_INLINE friend constexpr bool operator<(BasicSoftExtended a, BasicSoftExtended b) {
        return Compare(a, b) == Less;
    }
    OSTR_EXTENDED_INLINE friend constexpr bool operator<=(BasicSoftExtended a,
                                                          BasicSoftExtended b) {
        const int order = Compare(a, b);
        return order == Less || order == Equal;
    }
    OSTR_EXTENDED_INLINE friend constexpr bool operator>(BasicSoftExtended a, BasicSoftExtended b) {
        return Compare(a, b) == Greater;
    }
    OSTR_EXTENDED_INLINE friend constexpr bool operator>=(BasicSoftExtended a,
                                                          BasicSoftExtended b) {
        const int order = Compare(a, b);
        return order == Greater || order == Equal;
    }

    // FABS: the sign cleared, NaNs included.
    constexpr BasicSoftExtended Abs() const { return FromBits(SignExponent & 0x7FFF, Significand); }

    // FSTP to a double: rounded once to nearest even, into double's subnormals or to an
    // infinity beyond its range; a NaN keeps its sign and top payload bits and is made quiet.
    OSTR_EXTENDED_INLINE constexpr uint64_t ToDoubleBits() const {
        // A normal value in double's normal range, biased exponents 15361 to 17406 (double's 1
        // to 0x7FE): the top 53 bits, rounded, the carry of a rounding up running on into the
        // exponent field, up to the infinity.
        // The kept bits' integer bit adds the last 1 to the exponent field.
        const uint32_t biased = BiasedExponent();
        if (OSTR_EXTENDED_USUALLY(biased - 15361u <= 0x7FDu) &&
            OSTR_EXTENDED_USUALLY(static_cast<int64_t>(Significand) < 0)) {
            const uint64_t kept = Significand >> 11, rest = Significand & 0x7FF;
            return (static_cast<uint64_t>(SignExponent & 0x8000) << 48) |
                   ((static_cast<uint64_t>(biased - 15361) << 52) + kept +
                    (rest + (kept & 1) > 0x400));
        }
        return AnyToDoubleBits(*this);
    }
    double ToDouble() const { return extended_detail::DoubleFromBits(ToDoubleBits()); }

    // FISTP to an int32: rounded to nearest even; NaNs, infinities and values outside the
    // range give the integer indefinite, INT32_MIN.
    OSTR_EXTENDED_INLINE constexpr int32_t ToInt32() const {
        constexpr int32_t indefinite = INT32_MIN;
        const int32_t exponent = static_cast<int32_t>(BiasedExponent()) - ExponentBias;
        if (OSTR_EXTENDED_USUALLY((static_cast<uint32_t>(exponent + 1) <= 31u) &
                                  (Significand >> 63))) {
            const uint64_t magnitude = RoundedWhole(Significand, exponent);
            const uint64_t limit = uint64_t{INT32_MAX} + IsNegative();
            if (magnitude > limit) return indefinite;
            return static_cast<int32_t>(IsNegative() ? 0 - magnitude : magnitude);
        }
        return AnyToInt32(*this);
    }

  private:
    // The other cases, out of line, with the value passed in registers.
    OSTR_EXTENDED_RARE static constexpr uint64_t AnyToDoubleBits(BasicSoftExtended x) {
        return x.GeneralToDoubleBits();
    }
    OSTR_EXTENDED_RARE static constexpr int32_t AnyToInt32(BasicSoftExtended x) {
        return x.GeneralToInt32();
    }
    OSTR_EXTENDED_INLINE constexpr uint64_t GeneralToDoubleBits() const {
        const uint64_t sign = static_cast<uint64_t>(IsNegative()) << 63;
        constexpr uint64_t doubleInfinity = uint64_t{0x7FF} << 52;
        constexpr uint64_t doubleFraction = (uint64_t{1} << 52) - 1;
        if (BiasedExponent() == TopExponent) {
            if ((Significand << 1) == 0) return sign | doubleInfinity;
            return sign | doubleInfinity | uint64_t{1} << 51 | (Significand >> 11 & doubleFraction);
        }
        if (Significand == 0) return sign;
        uint64_t significand = 0;
        const int32_t biased = Unpack(*this, significand) + 1023;
        if (biased >= 0x7FF) return sign | doubleInfinity;
        if (biased >= 1) {
            const uint64_t kept = significand >> 11, rest = significand & 0x7FF;
            const uint64_t rounded = kept + (rest > 0x400 || (rest == 0x400 && (kept & 1)));
            // A carry out of the fraction moves into the exponent field, up to the infinity.
            return sign | ((static_cast<uint64_t>(biased) << 52) + (rounded - (uint64_t{1} << 52)));
        }
        // A subnormal keeps 52 + biased bits; a carry into bit 52 gives the smallest normal.
        const int32_t shift = 12 - biased;
        if (shift > 64) return sign;
        const uint64_t kept = shift == 64 ? 0 : significand >> shift;
        const uint64_t rest = shift == 64 ? significand : significand << (64 - shift);
        return sign | (kept + (rest > IntegerBit || (rest == IntegerBit && (kept & 1))));
    }

    OSTR_EXTENDED_INLINE constexpr int32_t GeneralToInt32() const {
        constexpr int32_t indefinite = INT32_MIN;
        if (BiasedExponent() == TopExponent) return indefinite;
        if (Significand == 0) return 0;
        uint64_t significand = 0;
        const int32_t exponent = Unpack(*this, significand);
        if (exponent < -1) return 0;
        if (exponent > 31) return indefinite;
        const uint64_t magnitude = RoundedWhole(significand, exponent);
        if (IsNegative())
            return magnitude <= uint64_t{1} << 31
                       ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                       : indefinite;
        return magnitude <= uint64_t{INT32_MAX} ? static_cast<int32_t>(magnitude) : indefinite;
    }

  public:
    // FRNDINT: the nearest integer, ties to even, keeping the sign of a zero result.
    OSTR_EXTENDED_INLINE constexpr BasicSoftExtended RoundToInteger() const {
        if (BiasedExponent() == TopExponent) return IsNaN() ? Quiet(*this) : *this;
        if (Significand == 0) return *this;
        uint64_t significand = 0;
        const int32_t exponent = Unpack(*this, significand);
        if (exponent >= 63) return *this; // no fraction bits
        const uint64_t magnitude = exponent < -1 ? 0 : RoundedWhole(significand, exponent);
        return magnitude == 0 ? Zero(IsNegative()) : FromInteger(IsNegative(), magnitude);
    }

    // FSCALE: x * 2^t for t the scale r truncated towards zero, rounded once into the range.
    OSTR_EXTENDED_INLINE constexpr BasicSoftExtended Scale(BasicSoftExtended r) const {
        const BasicSoftExtended x = *this;
        if (x.IsNaN() || r.IsNaN()) return PropagateNaN(x, r);
        if (r.IsInfinite()) {
            // 0 * 2^inf and inf * 2^-inf have no value.
            if (!r.IsNegative()) return x.IsZero() ? DefaultNaN() : Infinity(x.IsNegative());
            return x.IsInfinite() ? DefaultNaN() : Zero(x.IsNegative());
        }
        if (x.BiasedExponent() == TopExponent || x.Significand == 0 || r.Significand == 0) return x;
        uint64_t rSignificand = 0, significand = 0;
        const int32_t rExponent = Unpack(r, rSignificand);
        // Beyond 2^17 every finite x leaves the range either way.
        int32_t t = rExponent < 0    ? 0
                    : rExponent > 16 ? 1 << 17
                                     : static_cast<int32_t>(rSignificand >> (63 - rExponent));
        if (r.IsNegative()) t = -t;
        const int32_t exponent = Unpack(x, significand);
        return Round(x.IsNegative(), exponent + t, significand, 0);
    }

  private:
    enum Order { Less = -1, Equal = 0, Greater = 1, Unordered = 2 };

    template <class T> static constexpr bool IsNegativeInteger(T value) {
        if constexpr (std::is_signed<T>::value)
            return value < 0;
        else
            return false;
    }
    template <class T> static constexpr uint64_t MagnitudeOf(T value) {
        static_assert(sizeof(T) <= 8, "up to 64 bits");
        const uint64_t bits = static_cast<uint64_t>(value);
        return IsNegativeInteger(value) ? 0 - bits : bits;
    }

    OSTR_EXTENDED_INLINE static constexpr BasicSoftExtended Pack(bool negative, int32_t biased,
                                                                 uint64_t significand) {
        return FromBits(static_cast<uint16_t>((negative ? 0x8000 : 0) | biased), significand);
    }
    static constexpr BasicSoftExtended Zero(bool negative) { return Pack(negative, 0, 0); }
    static constexpr BasicSoftExtended Infinity(bool negative) {
        return Pack(negative, TopExponent, IntegerBit);
    }
    // The real indefinite, what an invalid operation gives with the exception masked.
    static constexpr BasicSoftExtended DefaultNaN() {
        return FromBits(0xFFFF, IntegerBit | QuietBit);
    }
    static constexpr BasicSoftExtended Quiet(BasicSoftExtended x) {
        return FromBits(x.SignExponent, x.Significand | QuietBit);
    }

    // The x87's choice between NaN operands, whatever their order: a quiet one over a
    // signalling one, else the one with the larger significand, on equal significands the
    // positive one; the result is made quiet. (The model forms no NaN; the rules are kept so
    // that a sweep can compare every result bit for bit.)
    static constexpr BasicSoftExtended PropagateNaN(BasicSoftExtended a, BasicSoftExtended b) {
        if (!a.IsNaN()) return Quiet(b);
        if (!b.IsNaN()) return Quiet(a);
        const bool aQuiet = (a.Significand & QuietBit) != 0;
        const bool bQuiet = (b.Significand & QuietBit) != 0;
        if (aQuiet != bQuiet) return aQuiet ? a : b;
        if (a.Significand != b.Significand) return Quiet(a.Significand > b.Significand ? a : b);
        return Quiet(a.IsNegative() ? b : a);
    }

    // A finite nonzero x as significand * 2^(exponent - 63), the significand's bit 63 set.
    // Denormals have the smallest normal's exponent, and are normalised.
    OSTR_EXTENDED_INLINE static constexpr int32_t Unpack(BasicSoftExtended x,
                                                         uint64_t& significand) {
        int32_t biased = x.BiasedExponent();
        biased += biased == 0;
        const int shift = extended_detail::CountLeadingZeros(x.Significand);
        significand = x.Significand << shift;
        return biased - ExponentBias - shift;
    }

    OSTR_EXTENDED_INLINE static constexpr BasicSoftExtended FromInteger(bool negative,
                                                                        uint64_t magnitude) {
        if (magnitude == 0) return Zero(false);
        const int shift = extended_detail::CountLeadingZeros(magnitude);
        return Pack(negative, ExponentBias + 63 - shift, magnitude << shift);
    }

    OSTR_EXTENDED_INLINE static constexpr BasicSoftExtended FromDoubleBits(uint64_t bits) {
        if (IsNormalDouble(bits)) return FromNormalDouble(bits);
        if ((bits << 1) == 0) return Zero((bits >> 63) != 0);
        return AnyFromDoubleBits(bits);
    }
    OSTR_EXTENDED_RARE static constexpr BasicSoftExtended AnyFromDoubleBits(uint64_t bits) {
        const bool negative = (bits >> 63) != 0;
        const int32_t biased = static_cast<int32_t>(bits >> 52 & 0x7FF);
        const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
        if (biased == 0x7FF) {
            if (fraction == 0) return Infinity(negative);
            return Pack(negative, TopExponent, IntegerBit | QuietBit | fraction << 11);
        }
        if (biased == 0) {
            if (fraction == 0) return Zero(negative);
            const int shift = extended_detail::CountLeadingZeros(fraction);
            return Pack(negative, ExponentBias - 1074 + 63 - shift, fraction << shift);
        }
        return Pack(negative, biased - 1023 + ExponentBias, IntegerBit | fraction << 11);
    }

    // significand * 2^(exponent - 63), for exponent in [-1, 62], rounded to the nearest
    // integer, ties to even: at most 2^63.
    OSTR_EXTENDED_INLINE static constexpr uint64_t RoundedWhole(uint64_t significand,
                                                                int32_t exponent) {
        const int shift = 63 - exponent;
        const uint64_t whole = shift == 64 ? 0 : significand >> shift;
        const uint64_t fraction = shift == 64 ? significand : significand << (64 - shift);
        return whole + (fraction > IntegerBit || (fraction == IntegerBit && (whole & 1)));
    }

    // The one rounding: (significand + extra / 2^64) * 2^(exponent - 63), significand's bit 63
    // set, to nearest even. Below the smallest normal the value is shifted down to the
    // denormals' fixed exponent first, the bits shifted out kept as a sticky bit in extra.
    OSTR_EXTENDED_INLINE static constexpr BasicSoftExtended
    Round(bool negative, int32_t exponent, uint64_t significand, uint64_t extra) {
        int32_t biased = exponent + ExponentBias;
        if (biased >= 1) {
            if (biased >= TopExponent) return Infinity(negative);
            if (extra > IntegerBit || (extra == IntegerBit && (significand & 1))) {
                if (++significand == 0) {
                    significand = IntegerBit;
                    if (++biased == TopExponent) return Infinity(negative);
                }
            }
            return Pack(negative, biased, significand);
        }
        const int32_t shift = 1 - biased;
        if (shift < 64) {
            extra = significand << (64 - shift) | (extra != 0);
            significand >>= shift;
        } else {
            extra = shift == 64 ? significand | (extra != 0) : 1;
            significand = 0;
        }
        if (extra > IntegerBit || (extra == IntegerBit && (significand & 1))) ++significand;
        // A carry into bit 63 makes the smallest normal, exponent 1.
        return Pack(negative, static_cast<int32_t>(significand >> 63), significand);
    }

    // x >> d for d >= 1 as a high word, and in extra the bits shifted out, the lowest set
    // wherever any bit below 2^-64 was lost.
    OSTR_EXTENDED_INLINE static constexpr uint64_t ShiftRightJam(uint64_t x, int32_t d,
                                                                 uint64_t& extra) {
        if (d < 64) {
            extra = x << (64 - d);
            return x >> d;
        }
        if (d == 64)
            extra = x;
        else if (d < 128)
            extra = x >> (d - 64) | ((x << (128 - d)) != 0);
        else
            extra = x != 0;
        return 0;
    }

    // Both operands normal: a biased exponent from 1 to 0x7FFE, and the integer bit set, so
    // that each is its own unpacked form.
    OSTR_EXTENDED_INLINE static constexpr bool IsNormal(BasicSoftExtended x) {
        return OSTR_EXTENDED_USUALLY(static_cast<int64_t>(x.Significand) < 0) &&
               OSTR_EXTENDED_USUALLY(((x.SignExponent + 1u) & TopExponent) > 1u);
    }
    // A double's bits: a biased exponent from 1 to 0x7FE.
    OSTR_EXTENDED_INLINE static constexpr bool IsNormalDouble(uint64_t bits) {
        return OSTR_EXTENDED_USUALLY((bits >> 52 & 0x7FF) - 1u < 0x7FEu);
    }
    OSTR_EXTENDED_INLINE static constexpr BasicSoftExtended FromNormalDouble(uint64_t bits) {
        return Packed(FieldsOfDouble(bits));
    }

    // A normal value's fields apart, as the fast paths take them: from a double they come
    // straight from its bits, without a packed form in between.
    struct Fields {
        uint64_t Significand;
        int32_t Biased;
        bool Negative;
    };
    OSTR_EXTENDED_INLINE static constexpr Fields FieldsOf(BasicSoftExtended x) {
        return {x.Significand, x.BiasedExponent(), x.IsNegative()};
    }
    OSTR_EXTENDED_INLINE static constexpr Fields FieldsOfDouble(uint64_t bits) {
        return {IntegerBit | bits << 11, static_cast<int32_t>(bits >> 52 & 0x7FF) + 15360,
                (bits >> 63) != 0};
    }
    OSTR_EXTENDED_INLINE static constexpr BasicSoftExtended Packed(Fields x) {
        return Pack(x.Negative, x.Biased, x.Significand);
    }
    OSTR_EXTENDED_INLINE static constexpr bool BothNormal(BasicSoftExtended a,
                                                          BasicSoftExtended b) {
        // (biased + 1) mod 2^15 is 0 for the top exponent and 1 for 0; the tests are separate
        // branches, each nearly always taken the same way.
        return OSTR_EXTENDED_USUALLY(static_cast<int64_t>(a.Significand & b.Significand) < 0) &&
               OSTR_EXTENDED_USUALLY(((a.SignExponent + 1u) & TopExponent) > 1u) &&
               OSTR_EXTENDED_USUALLY(((b.SignExponent + 1u) & TopExponent) > 1u);
    }

    // Round for a biased exponent that leaves the result normal even when the rounding carries
    // (1 to 0x7FFD); any other goes to Round.
    OSTR_EXTENDED_INLINE static constexpr BasicSoftExtended
    RoundNormal(bool negative, int32_t biased, uint64_t significand, uint64_t extra) {
        if (!OSTR_EXTENDED_USUALLY(static_cast<uint32_t>(biased - 1) < TopExponent - 2u))
            return RoundAny(negative, biased - ExponentBias, significand, extra);
        // Up when extra is over a half, or exactly a half and the significand odd.
        significand += extra > IntegerBit - (significand & 1);
        // A carry out of the significand leaves 0: the next power of two (rare, so a branch
        // that is nearly always right keeps it off the result's path).
        if (!OSTR_EXTENDED_USUALLY(significand != 0)) return Pack(negative, biased + 1, IntegerBit);
        return Pack(negative, biased, significand);
    }
    OSTR_EXTENDED_RARE static constexpr BasicSoftExtended
    RoundAny(bool negative, int32_t exponent, uint64_t significand, uint64_t extra) {
        return Round(negative, exponent, significand, extra);
    }

    // a + b for normal operands within 63 binades of each other, computed exactly in 128 bits
    // and rounded once; operands further apart, and differences that cancel to zero or to
    // fewer than 64 bits of the 128, go to Add. The operands are ordered by exponent alone,
    // with selects rather than branches, since their order is as good as random; with equal
    // exponents a difference may come out negative, and is then negated, exactly.
    OSTR_EXTENDED_INLINE static constexpr BasicSoftExtended AddNormal(Fields a, Fields b) {
        const int32_t aBiased = a.Biased, bBiased = b.Biased;
        const bool aBig = OSTR_EXTENDED_EITHER(aBiased >= bBiased);
        const uint64_t big = aBig ? a.Significand : b.Significand;
        const uint64_t small = aBig ? b.Significand : a.Significand;
        const int32_t biased = aBig ? aBiased : bBiased;
        const uint32_t distance =
            static_cast<uint32_t>(aBig ? aBiased - bBiased : bBiased - aBiased);
        bool negative = aBig ? a.Negative : b.Negative;
        if (!OSTR_EXTENDED_USUALLY(distance < 64)) return Add(Packed(a), Packed(b));
        const uint64_t aligned = small >> distance;
        const uint64_t extra = (small << 1) << (63 - distance); // the bits shifted out, exactly
        if (a.Negative == b.Negative) {
            const uint64_t sum = big + aligned;
            // On a carry, one place right, the lost bit kept sticky.
            const bool carry = OSTR_EXTENDED_EITHER(sum < big);
            const uint64_t carriedExtra = sum << 63 | extra >> 1 | (extra & 1);
            return RoundNormal(negative, biased + carry, carry ? sum >> 1 | IntegerBit : sum,
                               carry ? carriedExtra : extra);
        }
        const uint64_t low = 0 - extra;
        uint64_t high = big - aligned - (extra != 0);
        const bool borrowed = big < aligned; // equal exponents, b the larger: extra is 0
        high = borrowed ? 0 - high : high;
        negative = negative != borrowed;
        if (!OSTR_EXTENDED_USUALLY(high != 0)) return Add(Packed(a), Packed(b));
        const int shift = extended_detail::CountLeadingZeros(high);
        return RoundNormal(negative, biased - shift, high << shift | (low >> 1) >> (63 - shift),
                           low << shift);
    }

    // FSUB: the NaN rules see the subtrahend as it is, not negated.
    OSTR_EXTENDED_RARE static constexpr BasicSoftExtended Subtract(BasicSoftExtended a,
                                                                   BasicSoftExtended b) {
        if (a.IsNaN() || b.IsNaN()) return PropagateNaN(a, b);
        return Add(a, -b);
    }

    OSTR_EXTENDED_RARE static constexpr BasicSoftExtended Add(BasicSoftExtended a,
                                                              BasicSoftExtended b) {
        if (a.BiasedExponent() == TopExponent || b.BiasedExponent() == TopExponent) {
            if (a.IsNaN() || b.IsNaN()) return PropagateNaN(a, b);
            if (a.IsInfinite() && b.IsInfinite())
                return a.IsNegative() == b.IsNegative() ? a : DefaultNaN();
            return a.IsInfinite() ? a : b;
        }
        if (b.Significand == 0) {
            // An exact zero sum is +0 unless both are -0.
            if (a.Significand == 0) return Zero(a.IsNegative() && b.IsNegative());
            return a;
        }
        if (a.Significand == 0) return b;
        uint64_t aSignificand = 0, bSignificand = 0;
        const int32_t aExponent = Unpack(a, aSignificand);
        const int32_t bExponent = Unpack(b, bSignificand);
        if (a.IsNegative() == b.IsNegative())
            return AddMagnitudes(a.IsNegative(), aExponent, aSignificand, bExponent, bSignificand);
        return SubtractMagnitudes(a.IsNegative(), aExponent, aSignificand, bExponent, bSignificand);
    }

    OSTR_EXTENDED_INLINE static constexpr BasicSoftExtended
    AddMagnitudes(bool negative, int32_t aExponent, uint64_t aSignificand, int32_t bExponent,
                  uint64_t bSignificand) {
        if (aExponent < bExponent) {
            const int32_t e = aExponent;
            aExponent = bExponent, bExponent = e;
            const uint64_t s = aSignificand;
            aSignificand = bSignificand, bSignificand = s;
        }
        if (aExponent == bExponent) {
            // Both have bit 63 set: the sum always carries.
            const uint64_t sum = aSignificand + bSignificand;
            return Round(negative, aExponent + 1, sum >> 1 | IntegerBit, sum << 63);
        }
        uint64_t extra = 0;
        const uint64_t aligned = ShiftRightJam(bSignificand, aExponent - bExponent, extra);
        const uint64_t sum = aSignificand + aligned;
        if (sum >= aSignificand) return Round(negative, aExponent, sum, extra);
        return Round(negative, aExponent + 1, sum >> 1 | IntegerBit,
                     sum << 63 | extra >> 1 | (extra & 1));
    }

    // (-1)^negative (|a| - |b|). When the exponents differ by 2 or more the result loses at
    // most one leading bit, so the sticky bit stays below the rounding position; by 1, the
    // aligned operand's bits all fit in the 128 and the difference is exact before rounding.
    OSTR_EXTENDED_INLINE static constexpr BasicSoftExtended
    SubtractMagnitudes(bool negative, int32_t aExponent, uint64_t aSignificand, int32_t bExponent,
                       uint64_t bSignificand) {
        if (aExponent < bExponent || (aExponent == bExponent && aSignificand < bSignificand)) {
            const int32_t e = aExponent;
            aExponent = bExponent, bExponent = e;
            const uint64_t s = aSignificand;
            aSignificand = bSignificand, bSignificand = s;
            negative = !negative;
        }
        if (aExponent == bExponent) {
            if (aSignificand == bSignificand) return Zero(false); // x - x = +0
            const uint64_t difference = aSignificand - bSignificand;
            const int shift = extended_detail::CountLeadingZeros(difference);
            return Round(negative, aExponent - shift, difference << shift, 0);
        }
        uint64_t extra = 0;
        const uint64_t aligned = ShiftRightJam(bSignificand, aExponent - bExponent, extra);
        uint64_t low = 0 - extra;
        uint64_t high = aSignificand - aligned - (extra != 0);
        int32_t exponent = aExponent;
        if (high == 0) { // only when the exponents differ by 1
            high = low;
            low = 0;
            exponent -= 64;
        }
        const int shift = extended_detail::CountLeadingZeros(high);
        if (shift != 0) {
            high = high << shift | low >> (64 - shift);
            low <<= shift;
            exponent -= shift;
        }
        return Round(negative, exponent, high, low);
    }

    // The product of two normal significands has its top bit at 127 or 126; the one-bit shift
    // that normalises the latter is taken without a branch.
    OSTR_EXTENDED_INLINE static constexpr BasicSoftExtended MultiplyNormal(Fields a, Fields b) {
        const bool negative = a.Negative != b.Negative;
        const extended_detail::WideWord product = Wide::Multiply(a.Significand, b.Significand);
        const int shift = static_cast<int>(product.High >> 63) ^ 1;
        const int32_t biased = a.Biased + b.Biased - ExponentBias + 1 - shift;
        return RoundNormal(negative, biased, product.High << shift | (product.Low >> 63 & shift),
                           product.Low << shift);
    }

    OSTR_EXTENDED_RARE static constexpr BasicSoftExtended Multiply(BasicSoftExtended a,
                                                                   BasicSoftExtended b) {
        const bool negative = ((a.SignExponent ^ b.SignExponent) >> 15) != 0;
        if (a.BiasedExponent() == TopExponent || b.BiasedExponent() == TopExponent) {
            if (a.IsNaN() || b.IsNaN()) return PropagateNaN(a, b);
            if (a.IsZero() || b.IsZero()) return DefaultNaN(); // inf * 0
            return Infinity(negative);
        }
        if (a.Significand == 0 || b.Significand == 0) return Zero(negative);
        uint64_t aSignificand = 0, bSignificand = 0;
        const int32_t exponent = Unpack(a, aSignificand) + Unpack(b, bSignificand);
        const extended_detail::WideWord product = Wide::Multiply(aSignificand, bSignificand);
        if (product.High >> 63) return Round(negative, exponent + 1, product.High, product.Low);
        return Round(negative, exponent, product.High << 1 | product.Low >> 63, product.Low << 1);
    }

    // The quotient's 64 bits come from one wide division; the remainder against half the
    // divisor tells the rounding whether the rest is zero, under, at or over a half (never at:
    // a quotient of two 64-bit significands is never a 65-bit odd number halved, but the
    // rounding need not know that).
    OSTR_EXTENDED_INLINE static constexpr BasicSoftExtended DivideNormal(Fields a, Fields b) {
        const bool negative = a.Negative != b.Negative;
        const uint64_t aSignificand = a.Significand, bSignificand = b.Significand;
        // The quotient of a's significand, halved unless it is below b's, has bit 63 set.
        const int shift = aSignificand >= bSignificand;
        uint64_t remainder = 0;
        const uint64_t quotient = Wide::Divide(
            aSignificand >> shift, (aSignificand << 1) << (63 - shift), bSignificand, remainder);
        const int32_t biased = a.Biased - b.Biased + ExponentBias - 1 + shift;
        return RoundNormal(negative, biased, quotient, QuotientExtra(remainder, bSignificand));
    }

    // The rest of a quotient, remainder / divisor, as the rounding's extra word.
    OSTR_EXTENDED_INLINE static constexpr uint64_t QuotientExtra(uint64_t remainder,
                                                                 uint64_t divisor) {
        const uint64_t rest = divisor - remainder;
        return remainder == 0      ? 0
               : remainder < rest  ? 1
               : remainder == rest ? IntegerBit
                                   : IntegerBit | 1;
    }

    OSTR_EXTENDED_RARE static constexpr BasicSoftExtended Divide(BasicSoftExtended a,
                                                                 BasicSoftExtended b) {
        const bool negative = ((a.SignExponent ^ b.SignExponent) >> 15) != 0;
        if (a.BiasedExponent() == TopExponent || b.BiasedExponent() == TopExponent) {
            if (a.IsNaN() || b.IsNaN()) return PropagateNaN(a, b);
            if (a.IsInfinite()) return b.IsInfinite() ? DefaultNaN() : Infinity(negative);
            return Zero(negative); // finite / inf
        }
        if (b.Significand == 0) return a.Significand == 0 ? DefaultNaN() : Infinity(negative);
        if (a.Significand == 0) return Zero(negative);
        uint64_t aSignificand = 0, bSignificand = 0, remainder = 0;
        const int32_t aExponent = Unpack(a, aSignificand);
        const int32_t bExponent = Unpack(b, bSignificand);
        uint64_t quotient = 0;
        int32_t exponent = 0;
        if (aSignificand < bSignificand) {
            quotient = Wide::Divide(aSignificand, 0, bSignificand, remainder);
            exponent = aExponent - bExponent - 1;
        } else {
            quotient = Wide::Divide(aSignificand >> 1, aSignificand << 63, bSignificand, remainder);
            exponent = aExponent - bExponent;
        }
        return Round(negative, exponent, quotient, QuotientExtra(remainder, bSignificand));
    }

    OSTR_EXTENDED_INLINE static constexpr int Compare(BasicSoftExtended a, BasicSoftExtended b) {
        if (!OSTR_EXTENDED_USUALLY(BothNormal(a, b))) return CompareAny(a, b);
        const bool aNegative = a.IsNegative();
        if (aNegative != b.IsNegative()) return aNegative ? Less : Greater;
        const uint16_t aExponent = a.BiasedExponent(), bExponent = b.BiasedExponent();
        const bool less =
            aExponent < bExponent || (aExponent == bExponent && a.Significand < b.Significand);
        const bool greater =
            aExponent > bExponent || (aExponent == bExponent && a.Significand > b.Significand);
        const int order = less ? Less : greater ? Greater : Equal;
        return aNegative ? -order : order;
    }

    OSTR_EXTENDED_RARE static constexpr int CompareAny(BasicSoftExtended a, BasicSoftExtended b) {
        if (a.IsNaN() || b.IsNaN()) return Unordered;
        if (a.IsZero() && b.IsZero()) return Equal;
        if (a.IsNegative() != b.IsNegative()) return a.IsNegative() ? Less : Greater;
        // Same sign: the encodings order the magnitudes, exponent first.
        const uint16_t aExponent = a.BiasedExponent(), bExponent = b.BiasedExponent();
        int order = Equal;
        if (aExponent != bExponent)
            order = aExponent < bExponent ? Less : Greater;
        else if (a.Significand != b.Significand)
            order = a.Significand < b.Significand ? Less : Greater;
        return a.IsNegative() ? -order : order;
    }
};

using SoftExtended = BasicSoftExtended<extended_detail::DefaultWide>;
// The form targets without 128-bit integers build, available everywhere for testing.
using PortableSoftExtended = BasicSoftExtended<extended_detail::PortableWide>;

} // namespace ostr
