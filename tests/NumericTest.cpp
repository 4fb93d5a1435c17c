// The numeric primitives pinned by bit patterns, so that a compiler flag or a refactoring
// cannot change them silently.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "model/Numeric.h"

using namespace ostr;

namespace {

uint64_t Bits(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// The 80-bit pattern as sign-exponent word and significand.
std::pair<uint16_t, uint64_t> Bits(Extended x) {
    const ExtendedBits bits = ExtendedBitsOf(x);
    return {bits.SignExponent, bits.Significand};
}

// The model's biases as long double literals gave them, rounded to 64 bits: 0.005, 0.615, 1.28.
constexpr Extended CountBias = ExtendedFromParts(false, 0xA3D70A3D70A3D70Au, -71);
constexpr Extended ClassicTotalBias = ExtendedFromParts(false, 0x9D70A3D70A3D70A4u, -64);
constexpr Extended FullTotalBias = ExtendedFromParts(false, 0xA3D70A3D70A3D70Au, -63);

class NumericTest : public ::testing::Test {
  protected:
    void SetUp() override { SetExtendedPrecisionMode(); }
};

// Whatever mode the process was in: here the unit of the doubles rounds up and flushes
// subnormals to zero, and the x87 rounds to double precision towards zero. The mode is set, and
// the caller's comes back.
TEST(PrecisionModeTest, ReplacesAnyOtherModeAndGivesItBack) {
    volatile double dOne = 1.0, dHalfUlp = 0x1p-53, smallest = 0x1p-1022, two = 2.0;
    std::fesetround(FE_UPWARD);
#if OSTR_NUMERIC_X86
    uint32_t sseControl;
    asm volatile("stmxcsr %0" : "=m"(sseControl));
    const uint32_t flushing = sseControl | 0x8000 | 0x0040;
    asm volatile("ldmxcsr %0" : : "m"(flushing));
#elif defined(__aarch64__)
    uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    asm volatile("msr fpcr, %0" : : "r"(fpcr | uint64_t{1} << 24));
#endif
#if OSTR_HAS_X87
    const uint16_t doubleTowardsZero = 0x0E7F;
    asm volatile("fldcw %0" : : "m"(doubleTowardsZero));
#endif
    const bool flushes = smallest / two == 0.0;
    EXPECT_EQ(dOne + dHalfUlp, 1.0 + 0x1p-52); // the other mode is in force
    const NumericMode caller = CurrentNumericMode();
    SetExtendedPrecisionMode();

    // SSE or its like: 1 + 2^-53 rounds to even, down; a subnormal quotient is kept.
    EXPECT_EQ(dOne + dHalfUlp, 1.0);
    EXPECT_EQ(smallest / two, 0x1p-1023);
#if OSTR_HAS_X87
    EXPECT_EQ(ExtendedControlWord(), 0x037F);
    uint32_t sseNow;
    asm volatile("stmxcsr %0" : "=m"(sseNow));
    EXPECT_EQ(sseNow & 0xFFC0, 0x1F80u); // above the sticky flags
    // x87: 1/3 to 64 bits, rounded to nearest; 1 + 2^-64 and 1 + 3 x 2^-64, each halfway
    // between two neighbours, round to the even one, down and up.
    volatile long double one = 1.0L, third = 3.0L;
    EXPECT_EQ(X87BitsOf(one / third), (ExtendedBits{0x3FFD, 0xAAAAAAAAAAAAAAABu}));
    volatile long double halfUlp = 0x1p-64L, threeHalvesUlp = 0x3p-64L;
    EXPECT_EQ(one + halfUlp, 1.0L);
    EXPECT_EQ(one + threeHalvesUlp, 1.0L + 0x1p-62L);
#endif

    RestoreNumericMode(caller);
    EXPECT_EQ(dOne + dHalfUlp, 1.0 + 0x1p-52);
    EXPECT_EQ(smallest / two == 0.0, flushes);
#if OSTR_HAS_X87
    EXPECT_EQ(ExtendedControlWord(), 0x0E7F);
#endif
    SetExtendedPrecisionMode();
}

TEST_F(NumericTest, Log2OfAlphabetSizes) {
    // log2(123) = 6.9425145053392399...; log2(256) = 8 exactly.
    EXPECT_EQ(Bits(StoredLog2(123.0)), 0x401BC52285C1C028u);
    EXPECT_EQ(Bits(Log2(123.0)), (std::pair<uint16_t, uint64_t>{0x4001, 0xDE29142E0E014020u}));
    EXPECT_EQ(Log2(256.0), Extended(8));
    EXPECT_EQ(Bits(Log2(1.0)), Bits(Extended(0)));
    EXPECT_EQ(Log2(0.5), Extended(-1));
    EXPECT_EQ(Log2(0x1p-1074), Extended(-1074));
    // Beyond the domain, MPFR's answers as the x87's long double takes them: -inf at 0, inf at
    // inf, and the negative quiet NaN for negative arguments and NaN.
    EXPECT_EQ(Bits(Log2(0.0)), (std::pair<uint16_t, uint64_t>{0xFFFF, 0x8000000000000000u}));
    EXPECT_EQ(Bits(Log2(INFINITY)), (std::pair<uint16_t, uint64_t>{0x7FFF, 0x8000000000000000u}));
    EXPECT_EQ(Bits(Log2(-1.0)), (std::pair<uint16_t, uint64_t>{0xFFFF, 0xC000000000000000u}));
    EXPECT_EQ(Bits(Log2(NAN)), (std::pair<uint16_t, uint64_t>{0xFFFF, 0xC000000000000000u}));
}

TEST_F(NumericTest, ExtendedResultsAreNotRoundedToDouble) {
    // 1 + 2^-60 survives in extended precision and vanishes when stored.
    const Extended tiny = ScaleByPowerOfTwo(Extended(1), Extended(-60));
    const Extended sum = Extended(1) + tiny;
    EXPECT_NE(sum, Extended(1));
    EXPECT_EQ(Stored(sum), 1.0);
    EXPECT_EQ(Bits(sum), (std::pair<uint16_t, uint64_t>{0x3FFF, 0x8000000000000008u}));
}

// The rounding made in the register is the trip through memory, wherever a chain may take it:
// halfway cases both ways (the 11 bits below a double's significand at exactly 0x400), just off
// them, the ends of binades, and the small values, 0 among them, where the two differ. Adding
// -0 changes no value, a zero's sign included.
TEST_F(NumericTest, CarryStoredRoundsAsStored) {
    std::vector<Extended> values = {Extended(0),
                                    Extended(-0.0),
                                    Extended(1),
                                    Extended(-3.75),
                                    Extended(0x1p-1021),
                                    Extended(0x1p-1022),
                                    Extended(0x1p-1074),
                                    Extended(0x1.fffffffffffffp1022),
                                    Extended(0x1p-1021) * Extended(0x1.fffffffffffffp-1)};
    std::mt19937_64 random(20261220);
    const uint64_t lowBits[] = {0x400, 0xC00, 0x3FF, 0x401, 0x7FF, 0x000, 0x001};
    for (int i = 0; i < 20000; ++i) {
        const uint64_t low = i % 8 < 7 ? lowBits[i % 8] : random() & 0x7FF;
        const uint64_t significand = ((random() | 0x8000000000000000u) & ~uint64_t{0x7FF}) | low;
        // Exponents from a little below the doubles' normal range up to 2^1022.
        const int exponent = static_cast<int>(random() % 2098) - 1075;
        const uint16_t sign = (random() & 1) ? 0x8000 : 0;
        values.push_back(ExtendedFromBits({static_cast<uint16_t>(sign | (exponent + 16383)),
                                           significand | (i % 11 == 0 ? 0x7FFFFFFFFFFFFFFFu : 0)}));
    }
    for (const Extended x : values) {
        double stored = -0.0;
        const Extended rounded = CarryStored(stored, x, 0.0);
        ASSERT_EQ(Bits(stored), Bits(Stored(x))) << Bits(x).first << " " << Bits(x).second;
        ASSERT_EQ(Bits(rounded), Bits(Extended(Stored(x))))
            << Bits(x).first << " " << Bits(x).second;
    }
#if OSTR_HAS_X87
    EXPECT_EQ(ExtendedControlWord(), 0x037F);
#endif
}

// The sum rounded in one operation is taken only where it is the extended sum's rounding: the
// extended sum landing halfway between two doubles from either side (the one operation would
// round the exact sum away from that halfway point), sums below the normal range, zeros of
// either sign, and sums of operands far apart.
TEST_F(NumericTest, CarryStoredIsStoredSum) {
    const Extended below66 = ScaleByPowerOfTwo(Extended(1), Extended(-66));
    const Extended half = ScaleByPowerOfTwo(Extended(1), Extended(-53));
    std::vector<std::pair<Extended, double>> cases = {
        {half + below66, 1.0},           // rounds to 1 + 2^-53, then down to 1
        {half - below66, 1.0 + 0x1p-52}, // rounds to the halfway point, then up
        {-(half + below66), -1.0},
        {half, 1.0}, // exactly halfway: to even either way
        {Extended(0.0), -0.0},
        {Extended(-0.0), -0.0},
        {Extended(0x1p-1022), -0x1.8p-1022}, // below the normal range
        {Extended(0x1p-1060), 0x1p-1070},
        {Extended(1e300), -1e-300},
        {Extended(-3.0) / Extended(7.0), 3.0 / 7.0}};
    std::mt19937_64 random(20261221);
    for (int i = 0; i < 20000; ++i) {
        // An extended operand whose low bits put the sum at or about a halfway point.
        const int exponent = static_cast<int>(random() % 80) - 40;
        const double b = std::ldexp(1.0 + static_cast<double>(random() >> 12) * 0x1p-52, exponent);
        const int shift = static_cast<int>(random() % 14);
        Extended a = ScaleByPowerOfTwo(Extended(1), Extended(exponent - 53 - shift));
        const uint64_t low = random() % 5;
        a = a + ScaleByPowerOfTwo(Extended(static_cast<double>(low) - 2.0),
                                  Extended(exponent - 64 - shift - static_cast<int>(random() % 4)));
        cases.push_back({(random() & 1) ? a : -a, (random() & 1) ? b : -b});
        cases.push_back({Extended(b) * Extended(std::ldexp(1.0, -static_cast<int>(random() % 70))) /
                             Extended(3.0),
                         -b});
    }
    for (const auto& [a, b] : cases) {
        double stored = b;
        const Extended sum = CarryStored(stored, a, 0.0);
        const double expected = Stored(a + Extended(b));
        ASSERT_EQ(Bits(stored), Bits(expected))
            << Bits(a).first << " " << Bits(a).second << " " << b;
        ASSERT_EQ(Bits(sum), Bits(Extended(expected)))
            << Bits(a).first << " " << Bits(a).second << " " << b;
    }
#if OSTR_HAS_X87
    EXPECT_EQ(ExtendedControlWord(), 0x037F);
#endif
}

// The carried cost as the chain makes it: the mixed cost above against its stored value before
// (close, far apart, of either sign) and the carried cost before (small against them, as
// large, or far larger), so that the differences are exact or not, and sums land on halfway
// points between doubles.
TEST_F(NumericTest, CarryStoredIsItsDefinition) {
    std::mt19937_64 random(20261223);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const Extended third = Extended(1.0) / Extended(3.0);
    for (int i = 0; i < 40000; ++i) {
        const double scale = std::ldexp(1.0, static_cast<int>(random() % 60) - 20);
        const double y = unit(random) * scale;
        const double change = std::ldexp(unit(random), -static_cast<int>(random() % 60));
        Extended x = Extended(y) + Extended(change) * third * Extended(scale);
        if (i % 5 == 0) x = Extended(unit(random) * scale) * third;
        double stored = unit(random) * std::ldexp(scale, static_cast<int>(random() % 40) - 20);
        if (i % 7 == 0) {
            // The extended sum at a halfway point: stored's last bit pair made to meet the
            // difference's 11 bits below a double's significand.
            const Extended difference = x - y;
            const double halfway = Stored(difference) * (1.0 + 0x1p-52);
            stored = halfway - Stored(difference);
        }
        const double before = stored;
        const double expected = Stored((x - y) + Extended(before));
        const Extended carried = CarryStored(stored, x, y);
        ASSERT_EQ(Bits(stored), Bits(expected)) << y << " " << before;
        ASSERT_EQ(Bits(carried), Bits(Extended(expected))) << y << " " << before;
    }
#if OSTR_HAS_X87
    EXPECT_EQ(ExtendedControlWord(), 0x037F);
#endif
}

// The written-out mixing step is its definition, operation for operation, on costs of every
// size the chain meets and on the orders' weights.
TEST_F(NumericTest, MixStoredIsItsDefinition) {
    const double weights[] = {0.08, 0.14, 0.28, 0.35, 0.38};
    std::mt19937_64 random(20261222);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 20000; ++i) {
        const double scale = std::ldexp(1.0, static_cast<int>(random() % 80) - 40);
        const double weight = weights[i % 5];
        const Extended complement = Extended(1.0) - weight;
        const double own = unit(random) * scale;
        const double log2 = i % 7 == 0 ? 0.0 : unit(random) * 64.0;
        const Extended carried = Extended(unit(random) * scale) / Extended(3.0);
        const Extended difference = Extended(own) - log2;
        const Extended expected = difference * weight + complement * carried;
        double ownOut = own, mixOut = 1.0;
        const Extended mixed = MixStored(ownOut, mixOut, log2, weight, complement, carried);
        ASSERT_EQ(Bits(mixed), Bits(expected)) << own << " " << log2 << " " << weight;
        ASSERT_EQ(Bits(ownOut), Bits(Stored(difference)));
        ASSERT_EQ(Bits(mixOut), Bits(Stored(expected)));
    }
#if OSTR_HAS_X87
    EXPECT_EQ(ExtendedControlWord(), 0x037F);
#endif
}

TEST_F(NumericTest, RoundingIsToNearestEven) {
    EXPECT_EQ(RoundToInteger(Extended(2.5)), Extended(2));
    EXPECT_EQ(RoundToInteger(Extended(3.5)), Extended(4));
    EXPECT_EQ(RoundToInteger(Extended(-2.5)), Extended(-2));
    EXPECT_EQ(Bits(RoundToInteger(Extended(-0.4))), Bits(Extended(-0.0)));
    EXPECT_EQ(RoundToInt32(Extended(34101.5)), 34102);
    EXPECT_EQ(RoundToInt32(Extended(34102.5)), 34102);
    EXPECT_EQ(RoundToInt32(Extended(4194305)), 4194305);
}

TEST_F(NumericTest, PowersOfTwo) {
    EXPECT_EQ(Bits(Exp2Minus1(0.0)), Bits(Extended(0)));
    EXPECT_EQ(Bits(Exp2Minus1(-0.0)), Bits(Extended(-0.0)));
    // sqrt(2) - 1 and 1/sqrt(2) - 1, rounded to 64 bits.
    EXPECT_EQ(Bits(Exp2Minus1(0.5)), (std::pair<uint16_t, uint64_t>{0x3FFD, 0xD413CCCFE7799211u}));
    EXPECT_EQ(Bits(Exp2Minus1(-0.5)), (std::pair<uint16_t, uint64_t>{0xBFFD, 0x95F619980C4336F7u}));
    EXPECT_EQ(StoredExp2(0.0), 1.0);
    EXPECT_EQ(StoredExp2(-3.0), 0.125);
    EXPECT_EQ(StoredExp2(-1074.0), 0x1p-1074);
    EXPECT_EQ(StoredExp2(-1076.0), 0.0);
    EXPECT_EQ(ScaleByPowerOfTwo(Extended(1), Extended(-40)),
              Extended(1) / Extended(1099511627776.0));
    EXPECT_EQ(ScaleByPowerOfTwo(Extended(0.75), Extended(3)), Extended(6));
}

// FNV-1a over the 10 bytes of every result, as the x87 lays them out: significand first, least
// significant byte first.
uint64_t Fold(uint64_t hash, Extended x) {
    const ExtendedBits bits = ExtendedBitsOf(x);
    for (int i = 0; i < 10; ++i) {
        const unsigned byte =
            i < 8 ? bits.Significand >> (8 * i) & 0xFF : bits.SignExponent >> (8 * (i - 8)) & 0xFF;
        hash = (hash ^ byte) * 1099511628211u;
    }
    return hash;
}

// The references: 300 bits, and other identities than the functions' and their fallbacks'
// (log2 v = ln v / ln 2, and 2^f - 1 = e^(f ln 2) - 1), rounded once to the 64-bit
// significand. The 236 bits beyond it are far more than the closest approach of a double
// argument's value to a rounding boundary can need.
constexpr mpfr_prec_t ReferenceBits = 300;

// The value rounded to 64 bits, then made exactly from its significand and exponent.
Extended RoundedToExtended(mpfr_t value) {
    mpfr_prec_round(value, 64, MPFR_RNDN);
    mpz_t z;
    mpz_init(z);
    const mpfr_exp_t exponent = mpfr_get_z_2exp(z, value);
    uint64_t significand = 0;
    mpz_export(&significand, nullptr, -1, sizeof significand, 0, 0, z);
    mpz_clear(z);
    return ExtendedFromParts(mpfr_signbit(value) != 0, significand, static_cast<int>(exponent));
}

Extended ReferenceLog2(double v) {
    mpfr_t x, ln2;
    mpfr_inits2(ReferenceBits, x, ln2, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_d(x, v, MPFR_RNDN);
    mpfr_log(x, x, MPFR_RNDN);
    mpfr_set_ui(ln2, 2, MPFR_RNDN);
    mpfr_log(ln2, ln2, MPFR_RNDN);
    mpfr_div(x, x, ln2, MPFR_RNDN);
    const Extended result = RoundedToExtended(x);
    mpfr_clears(x, ln2, static_cast<mpfr_ptr>(nullptr));
    return result;
}

Extended ReferenceExp2Minus1(double f) {
    mpfr_t x, ln2;
    mpfr_inits2(ReferenceBits, x, ln2, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_ui(ln2, 2, MPFR_RNDN);
    mpfr_log(ln2, ln2, MPFR_RNDN);
    mpfr_mul_d(x, ln2, f, MPFR_RNDN);
    mpfr_expm1(x, x, MPFR_RNDN);
    const Extended result = RoundedToExtended(x);
    mpfr_clears(x, ln2, static_cast<mpfr_ptr>(nullptr));
    return result;
}

// A small version of tools/numeric_sweep: the correctly rounded functions and their MPFR
// fallbacks against the references, and the fast stored forms against their definitions, on
// the kinds of argument the model makes.
TEST_F(NumericTest, CorrectlyRoundedAgainstReferences) {
    std::mt19937_64 random(5);
    for (int k = 0; k < 30000; ++k) {
        const uint32_t n = static_cast<uint32_t>(random() >> (40 + k % 24));
        const uint32_t c = static_cast<uint32_t>(random() % (n + 2));
        const double q = Stored((c + Extended(0.005)) / (n + Extended(k % 2 ? 0.615 : 1.28)));
        const Extended exact = ReferenceLog2(q);
        ASSERT_EQ(Bits(Log2(q)), Bits(exact)) << q;
        ASSERT_EQ(Bits(Log2ByMpfr(q)), Bits(exact)) << q;
        ASSERT_EQ(StoredLog2(q), Stored(exact)) << q;

        const double x = -std::ldexp(static_cast<double>(random() >> 11), -52 + k % 60);
        const Extended r = RoundToInteger(x);
        const double f = Stored(x - r);
        const Extended exactPower = ReferenceExp2Minus1(f);
        ASSERT_EQ(Bits(Exp2Minus1(f)), Bits(exactPower)) << f;
        ASSERT_EQ(Bits(Exp2Minus1ByMpfr(f)), Bits(exactPower)) << f;
        ASSERT_EQ(StoredExp2(x), Stored(ScaleByPowerOfTwo(exactPower + Extended(1), r))) << x;
    }
}

TEST_F(NumericTest, SweepsMatchTheirChecksums) {
    uint64_t log2Sweep = 1469598103934665603u;
    for (int c = 1; c <= 100000; ++c)
        log2Sweep = Fold(log2Sweep, Log2(Stored((c + CountBias) / (100000 + ClassicTotalBias))));
    EXPECT_EQ(log2Sweep, 0x0ECE7C63DBB70A3Fu);
    uint64_t exp2Sweep = 1469598103934665603u;
    for (int i = -50000; i <= 50000; ++i)
        exp2Sweep = Fold(exp2Sweep, Exp2Minus1(i / 100000.0));
    EXPECT_EQ(exp2Sweep, 0x9E61085FBDA0AD6Au);
}

TEST(WideLog2Test, GivesTheBitsOfThePlainPath) {
    if (!HasWideLog2()) GTEST_SKIP() << "no AVX2 and FMA here";
    SetExtendedPrecisionMode();
    std::vector<double> v = {1.0,       2.0,           0.5,
                             123.0,     256.0,         0.005 / 0.615,
                             0x1p-1074, 0x1p-1022,     0x1.fffffffffffffp1023,
                             0.0,       -1.0,          INFINITY,
                             NAN,       1.0 + 0x1p-52, 1.0 - 0x1p-53};
    std::mt19937_64 random(99);
    for (int i = 0; i < 200000; ++i) {
        const int bits = static_cast<int>(random() % 25);
        const uint32_t n = bits == 0 ? 0 : static_cast<uint32_t>(random() >> (64 - bits));
        const uint32_t c = n ? static_cast<uint32_t>(random() % (n + 2)) : 0;
        v.push_back(Stored((c + CountBias) / (n + (i & 1 ? ClassicTotalBias : FullTotalBias))));
    }
    std::vector<double> wide(v.size());
    StoredLog2Wide(v.data(), wide.data(), static_cast<uint32_t>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) {
        const double plain = StoredLog2(v[i]);
        ASSERT_EQ(Bits(wide[i]), Bits(plain)) << v[i];
        if (i % 64 == 0 && v[i] > 0 && std::isfinite(v[i])) {
            ASSERT_EQ(Bits(wide[i]), Bits(Stored(ReferenceLog2(v[i])))) << v[i];
        }
    }
    // Short batches, as the model makes them, the edge cases among them.
    for (uint32_t start = 0; start < 16; ++start) {
        for (uint32_t count = 1; count < 8; ++count) {
            double out[8];
            StoredLog2Wide(v.data() + start, out, count);
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_EQ(Bits(out[i]), Bits(StoredLog2(v[start + i]))) << v[start + i];
        }
    }
}

} // namespace
