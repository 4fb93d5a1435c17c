// The software extended format against the x87, operation by operation, on operands like the
// model's and on the edges of the format: tools/extended_sweep.cpp runs it at 10^8 operations
// per kind and more, the unit tests at 10^6. Only on x86, where there is an x87 to ask; nothing
// of the codec includes it.
//
// Every operand is drawn as a bit pattern in one of the encodings arithmetic forms (normals
// with the integer bit, denormals, zeros, infinities, quiet and signalling NaNs), then given
// to both forms; every result bit is compared, NaN payloads included.
#pragma once

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/Extended.h"
#include "model/ExtendedSoft.h"

#if !OSTR_HAS_X87
#error "the sweep compares the software form against the x87"
#endif

namespace ostr {

// The mode the model's arithmetic is defined in: 64-bit significand, nearest even, all masked.
inline void SetX87Mode() {
    const uint16_t controlWord = 0x037F;
    asm volatile("fldcw %0" : : "m"(controlWord));
}

enum class SweepKind {
    Add,
    Subtract,
    Multiply,
    Divide,
    Compare, // all six relations at once
    Sign,    // negation and absolute value
    FromDouble,
    FromInt32,
    FromUint32,
    FromUint64,
    FromInt64,
    FromParts,
    ToDouble,
    ToInt32,
    RoundToInteger,
    Scale,
};
constexpr SweepKind AllSweepKinds[] = {
    SweepKind::Add,        SweepKind::Subtract,   SweepKind::Multiply,       SweepKind::Divide,
    SweepKind::Compare,    SweepKind::Sign,       SweepKind::FromDouble,     SweepKind::FromInt32,
    SweepKind::FromUint32, SweepKind::FromUint64, SweepKind::FromInt64,      SweepKind::FromParts,
    SweepKind::ToDouble,   SweepKind::ToInt32,    SweepKind::RoundToInteger, SweepKind::Scale,
};

inline const char* SweepKindName(SweepKind kind) {
    switch (kind) {
    case SweepKind::Add:
        return "add";
    case SweepKind::Subtract:
        return "subtract";
    case SweepKind::Multiply:
        return "multiply";
    case SweepKind::Divide:
        return "divide";
    case SweepKind::Compare:
        return "compare";
    case SweepKind::Sign:
        return "negate/abs";
    case SweepKind::FromDouble:
        return "from double";
    case SweepKind::FromInt32:
        return "from int32";
    case SweepKind::FromUint32:
        return "from uint32";
    case SweepKind::FromUint64:
        return "from uint64";
    case SweepKind::FromInt64:
        return "from int64";
    case SweepKind::FromParts:
        return "from parts";
    case SweepKind::ToDouble:
        return "to double";
    case SweepKind::ToInt32:
        return "to int32";
    case SweepKind::RoundToInteger:
        return "round to integer";
    case SweepKind::Scale:
        return "scale";
    }
    return "?";
}

// xoshiro256**, seeded through splitmix64: fast, and the same stream on every host.
class SweepRandom {
  public:
    explicit SweepRandom(uint64_t seed) {
        for (uint64_t& word : State) {
            seed += 0x9E3779B97F4A7C15u;
            uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
            word = z ^ (z >> 31);
        }
    }
    uint64_t Next() {
        const uint64_t result = Rotate(State[1] * 5, 7) * 9;
        const uint64_t t = State[1] << 17;
        State[2] ^= State[0];
        State[3] ^= State[1];
        State[1] ^= State[2];
        State[0] ^= State[3];
        State[2] ^= t;
        State[3] = Rotate(State[3], 45);
        return result;
    }
    // Uniform in [low, high].
    int64_t Range(int64_t low, int64_t high) {
        return low + static_cast<int64_t>(Next() % static_cast<uint64_t>(high - low + 1));
    }
    bool Coin() { return Next() >> 63; }
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1p-53; }
    // A random value of a random bit length from 0 to 64, so that small ones are common.
    uint64_t Bits() {
        const int length = static_cast<int>(Range(0, 64));
        return length == 0 ? 0 : Next() >> (64 - length);
    }

  private:
    static uint64_t Rotate(uint64_t x, int k) { return x << k | x >> (64 - k); }
    uint64_t State[4];
};

// Operands: the model's kinds of values, computed on the x87 as the model computes them, and
// the format's edges.
class SweepOperands {
  public:
    explicit SweepOperands(uint64_t seed) : Random(seed) {}
    SweepRandom Random;

    static constexpr uint64_t IntegerBit = uint64_t{1} << 63;
    static constexpr int Bias = 16383;

    // A valid encoding near what was asked: a biased exponent of 0 makes a denormal (or zero).
    static ExtendedBits Finite(bool negative, int64_t biased, uint64_t significand) {
        if (biased <= 0) {
            biased = 0;
            significand &= ~IntegerBit;
        } else {
            if (biased > 0x7FFE) biased = 0x7FFE;
            significand |= IntegerBit;
        }
        return {static_cast<uint16_t>((negative ? 0x8000 : 0) | biased), significand};
    }
    static ExtendedBits Of(long double x) { return X87BitsOf(x); }
    static ExtendedBits OfDouble(double x) { return X87BitsOf(x); }
    static long double Value(ExtendedBits x) { return X87FromBits(x); }

    // Significands that sit on the edges: all ones, a lone top bit, runs, sparse patterns.
    uint64_t EdgeSignificand() {
        switch (Random.Range(0, 9)) {
        case 0:
            return IntegerBit;
        case 1:
            return ~uint64_t{0};
        case 2:
            return IntegerBit | Random.Range(1, 3);
        case 3:
            return ~uint64_t{0} - Random.Range(0, 3);
        case 4:
            return ~uint64_t{0} << Random.Range(0, 63); // ones, then zeros
        case 5:
            return IntegerBit | (~uint64_t{0} >> Random.Range(1, 63));
        case 6: { // a few bits set
            uint64_t s = IntegerBit;
            for (int n = static_cast<int>(Random.Range(0, 4)); n > 0; --n)
                s |= uint64_t{1} << Random.Range(0, 62);
            return s;
        }
        case 7: { // a few bits clear
            uint64_t s = ~uint64_t{0};
            for (int n = static_cast<int>(Random.Range(1, 4)); n > 0; --n)
                s &= ~(uint64_t{1} << Random.Range(0, 62));
            return s;
        }
        case 8:
            return IntegerBit | uint64_t{1} << Random.Range(0, 62);
        default:
            return Random.Next() | IntegerBit;
        }
    }
    uint64_t AnySignificand() { return Random.Coin() ? Random.Next() : EdgeSignificand(); }

    // Exponents at the ends of the range, and around 1.
    int64_t EdgeExponent() {
        switch (Random.Range(0, 3)) {
        case 0:
            return Random.Range(0, 70);
        case 1:
            return Random.Range(0x7FFE - 70, 0x7FFE);
        case 2:
            return Bias + Random.Range(-70, 70);
        default:
            return Random.Range(0, 0x7FFE);
        }
    }

    ExtendedBits Special() {
        const bool negative = Random.Coin();
        const uint16_t sign = negative ? 0x8000 : 0;
        switch (Random.Range(0, 5)) {
        case 0:
            return {sign, 0};
        case 1:
            return {static_cast<uint16_t>(sign | 0x7FFF), IntegerBit};
        case 2: // quiet NaN
            return {static_cast<uint16_t>(sign | 0x7FFF),
                    IntegerBit | uint64_t{1} << 62 | (Random.Next() >> Random.Range(2, 63))};
        case 3: { // signalling NaN: quiet bit clear, payload not zero
            const uint64_t payload = (Random.Next() >> Random.Range(2, 63)) | 1;
            return {static_cast<uint16_t>(sign | 0x7FFF), IntegerBit | payload};
        }
        case 4:
            return {0xFFFF, 0xC000000000000000u}; // the real indefinite
        default:
            return Finite(negative, 0, Random.Next() >> Random.Range(1, 63)); // denormal
        }
    }

    // The model's values: costs in bits up to about 1e9, log2 terms of count estimates, the
    // order weights and their complements, mixtures, sums of shares, quotients of counts.
    static constexpr double Weights[5] = {0.08, 0.14, 0.28, 0.35, 0.38};
    double Cost() {
        return Random.Uniform() * std::ldexp(1.0, static_cast<int>(Random.Range(-8, 30)));
    }
    double Weight() { return Weights[Random.Range(0, 4)]; }
    double TotalBias() { return Random.Coin() ? 0.615 : 1.28; }
    uint32_t Count() { return static_cast<uint32_t>(Random.Next() >> Random.Range(40, 63)); }
    double Log2Term() {
        const uint32_t n = Count();
        const uint32_t count = n == 0 ? 0 : static_cast<uint32_t>(Random.Next() % (n + 1));
        return std::log2((count + 0.005) / (n + TotalBias()));
    }
    // A share 2^(lowest - cost) in (0, 1].
    double Share() {
        return std::ldexp(0.5 + 0.5 * Random.Uniform(), -static_cast<int>(Random.Range(0, 40)));
    }
    long double ShareSum() {
        long double sum = 1.0L; // the cheapest symbol's share
        const int terms =
            static_cast<int>(Random.Range(0, 15) == 0 ? Random.Range(9, 255) : Random.Range(1, 8));
        for (int n = terms; n > 0; --n)
            sum += Share();
        return sum;
    }
    long double ModelExtended() {
        switch (Random.Range(0, 12)) {
        case 0:
            return static_cast<long double>(Cost()) - Log2Term(); // own
        case 1: {                                                 // mix
            const double w = Weight();
            const long double own = static_cast<long double>(Cost()) - Log2Term();
            return own * w + (1.0L - w) * Cost();
        }
        case 2: { // the mixed cost against its stored form, plus the cost above
            const long double mixed = static_cast<long double>(Cost()) * Weight() + Cost();
            const double previous =
                Random.Coin() ? static_cast<double>(mixed) : static_cast<double>(mixed) * 0.75;
            return (mixed - previous) + Cost();
        }
        case 3:
            return (Count() + static_cast<long double>(0.005)) /
                   (Count() + 1 + static_cast<long double>(TotalBias()));
        case 4:
            return static_cast<long double>(Cost()) + 6.94;
        case 5:
            return ShareSum();
        case 6:
            return 4194304.0 / ShareSum();
        case 7:
            return 4194304.0 / ShareSum() * Share() + 1.0L;
        case 8:
            return Cost();
        case 9: { // a lower order's mixed cost from the one above
            const double w = Weight();
            const long double unseenWeighted = (static_cast<long double>(Cost()) - Log2Term()) * w;
            const double above = static_cast<double>(static_cast<long double>(Cost()) - Cost());
            return unseenWeighted + (1.0L - w) * above;
        }
        case 10:
            return 1.0L - Weight();
        case 11:
            return static_cast<long double>(Cost()) - Cost(); // a share's exponent
        default:
            return Log2Term();
        }
    }
    ExtendedBits Model() { return Of(ModelExtended()); }

    // Any operand: mostly the model's and finite values of every size, some special.
    ExtendedBits Any() {
        const int choice = static_cast<int>(Random.Range(0, 19));
        if (choice < 8) {
            const ExtendedBits x = Model();
            return Random.Range(0, 7) == 0 ? Negated(x) : x;
        }
        if (choice < 12)
            return Finite(Random.Coin(), Bias + Random.Range(-80, 80), AnySignificand());
        if (choice < 15) return Finite(Random.Coin(), Random.Range(0, 0x7FFE), AnySignificand());
        if (choice < 17) return Finite(Random.Coin(), EdgeExponent(), AnySignificand());
        if (choice < 18) {
            uint64_t bits = Random.Next();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return OfDouble(d);
        }
        return Special();
    }

    static ExtendedBits Negated(ExtendedBits x) {
        return {static_cast<uint16_t>(x.SignExponent ^ 0x8000), x.Significand};
    }
    static int64_t BiasedOf(ExtendedBits x) { return x.SignExponent & 0x7FFF; }
    static bool IsFiniteNonzero(ExtendedBits x) {
        return BiasedOf(x) != 0x7FFF && x.Significand != 0;
    }
    // A finite nonzero operand.
    ExtendedBits AnyFinite() {
        for (;;) {
            const ExtendedBits x = Any();
            if (IsFiniteNonzero(x)) return x;
        }
    }

    struct Pair {
        ExtendedBits A, B;
    };

    // Sums and differences: aligned at every distance, cancelling, ties at the rounding
    // position, results at the ends of the range.
    Pair ForAdd() {
        switch (Random.Range(0, 9)) {
        case 0:
        case 1:
            return {Any(), Any()};
        case 2: { // the model's cancellation: a value less its stored form, and nearly so
            const long double a = ModelExtended();
            const double stored = static_cast<double>(a);
            const long double b =
                Random.Coin() ? stored : stored * (1 + Random.Uniform() * 0x1p-50);
            return {Of(a), Of(Random.Coin() ? b : -b)};
        }
        case 3: { // b at a distance from a, any sign
            const ExtendedBits a = AnyFinite();
            return {a,
                    Finite(Random.Coin(), BiasedOf(a) + Random.Range(-70, 70), AnySignificand())};
        }
        case 4: { // a few units apart: deep cancellation
            const ExtendedBits a = AnyFinite();
            ExtendedBits b = a;
            b.Significand += Random.Range(-4, 4);
            b = Finite(Random.Coin(), BiasedOf(b), b.Significand);
            return {a, b};
        }
        case 5: { // ties: b's bits below a's last place read exactly one half
            const ExtendedBits a =
                Finite(Random.Coin(), Random.Coin() ? EdgeExponent() : Bias + Random.Range(-40, 40),
                       AnySignificand());
            const int d = static_cast<int>(Random.Range(1, 64));
            uint64_t s = AnySignificand();
            s = d == 64 ? IntegerBit : (s & (~uint64_t{0} << d)) | uint64_t{1} << (d - 1);
            const ExtendedBits b = Finite(Random.Coin(), BiasedOf(a) - d + Random.Range(-1, 1), s);
            return Random.Coin() ? Pair{a, b} : Pair{b, a};
        }
        case 6: // both tiny or both huge
            return {Finite(Random.Coin(), Random.Range(0, 66), AnySignificand()),
                    Finite(Random.Coin(), Random.Range(0, 66), AnySignificand())};
        case 7:
            return {Finite(Random.Coin(), Random.Range(0x7FFE - 2, 0x7FFE), AnySignificand()),
                    Finite(Random.Coin(), Random.Range(0x7FFE - 66, 0x7FFE), AnySignificand())};
        case 8:
            return {Special(), Random.Coin() ? Special() : Any()};
        default:
            return {Model(), Model()};
        }
    }

    // Products: the weights and their complements, ties from odd factors, results at the ends.
    Pair ForMultiply() {
        switch (Random.Range(0, 9)) {
        case 0:
        case 1:
            return {Any(), Any()};
        case 2: { // a weight or a complement times a model value
            const double w = Weight();
            const long double f = Random.Coin() ? static_cast<long double>(w) : 1.0L - w;
            return {Model(), Of(Random.Coin() ? f : -f)};
        }
        case 3: { // odd factors of k and 65 - k bits: the product is exact or exactly a tie
            const int k = static_cast<int>(Random.Range(2, 63));
            const uint64_t p = (Random.Next() >> (64 - k)) | uint64_t{1} << (k - 1) | 1;
            const uint64_t q = (Random.Next() >> k) | uint64_t{1} << (64 - k) | 1;
            const int64_t aExponent = Random.Coin() ? Bias + Random.Range(-30, 30) : EdgeExponent();
            const int64_t bExponent = Random.Coin() ? 2 * Bias - aExponent + Random.Range(-70, 70)
                                                    : Bias + Random.Range(-30, 30);
            return {Finite(Random.Coin(), aExponent, p << (64 - k)),
                    Finite(Random.Coin(), bExponent, q << (k - 1))};
        }
        case 4: { // products around the smallest normal and the largest finite value
            const int64_t a = Random.Range(1, 0x7FFE);
            const int64_t target =
                Random.Coin() ? Random.Range(-70, 2) : Random.Range(0x7FFE - 2, 0x7FFE + 2);
            return {Finite(Random.Coin(), a, AnySignificand()),
                    Finite(Random.Coin(), target - a + Bias, AnySignificand())};
        }
        case 5:
            return {Finite(Random.Coin(), EdgeExponent(), EdgeSignificand()),
                    Finite(Random.Coin(), EdgeExponent(), EdgeSignificand())};
        case 6:
            return {Special(), Random.Coin() ? Special() : Any()};
        case 7:
            return {Any(), Special()};
        default:
            return {Model(), Model()};
        }
    }

    // Quotients: the count estimates, the frequency scale, exact quotients, the range's ends.
    Pair ForDivide() {
        switch (Random.Range(0, 9)) {
        case 0:
        case 1:
            return {Any(), Any()};
        case 2:
            return {Of(Count() + static_cast<long double>(0.005)),
                    Of(Count() + static_cast<long double>(TotalBias()))};
        case 3:
            return {OfDouble(4194304.0), Of(ShareSum())};
        case 4: { // exact: a = b q with b and q of 32 bits at most
            const uint64_t b = (Random.Next() >> Random.Range(32, 63)) | 1;
            const uint64_t q = (Random.Next() >> Random.Range(32, 63)) | 1;
            const long double scale = std::ldexp(1.0L, static_cast<int>(Random.Range(-200, 200)));
            return {Of(static_cast<long double>(b * q) * scale), Of(static_cast<long double>(b))};
        }
        case 5: { // quotients around the smallest normal and the largest finite value
            const int64_t a = Random.Range(1, 0x7FFE);
            const int64_t target =
                Random.Coin() ? Random.Range(-70, 2) : Random.Range(0x7FFE - 2, 0x7FFE + 2);
            return {Finite(Random.Coin(), a, AnySignificand()),
                    Finite(Random.Coin(), a - target + Bias, AnySignificand())};
        }
        case 6: { // quotients near 1: the same significand, or a unit apart
            const ExtendedBits a = AnyFinite();
            ExtendedBits b = a;
            b.Significand += Random.Range(-2, 2);
            return {a, Finite(Random.Coin(), BiasedOf(a) + Random.Range(-3, 3), b.Significand)};
        }
        case 7:
            return {Random.Coin() ? Special() : Any(), Random.Coin() ? Special() : Any()};
        case 8:
            return {Finite(Random.Coin(), EdgeExponent(), EdgeSignificand()),
                    Finite(Random.Coin(), EdgeExponent(), EdgeSignificand())};
        default:
            return {Model(), Model()};
        }
    }

    Pair ForCompare() {
        switch (Random.Range(0, 6)) {
        case 0: {
            const ExtendedBits a = Any();
            return {a, a};
        }
        case 1: {
            const ExtendedBits a = Any();
            return {a, Negated(a)};
        }
        case 2: { // neighbours
            const ExtendedBits a = AnyFinite();
            ExtendedBits b = a;
            b.Significand += Random.Coin() ? 1 : -1;
            return {a, Finite(a.SignExponent >> 15, BiasedOf(a), b.Significand)};
        }
        case 3: { // a model value against its stored form
            const long double a = ModelExtended();
            return {Of(a), OfDouble(static_cast<double>(a))};
        }
        case 4:
            return {Special(), Random.Coin() ? Special() : Any()};
        default:
            return {Any(), Any()};
        }
    }

    // Values to store as doubles: ties at double's last place, in its subnormals too, and
    // around its largest value.
    ExtendedBits ForToDouble() {
        const bool negative = Random.Coin();
        switch (Random.Range(0, 8)) {
        case 0:
            return Any();
        case 1: { // a tie, or a unit beside one, among the normals
            const uint64_t s = (Random.Next() & ~uint64_t{0x7FF}) | 0x400;
            return Finite(negative, Bias + Random.Range(-1022, 1023), s + Random.Range(-1, 1));
        }
        case 2: { // the same among the subnormals, at each of their positions
            const int64_t e = Random.Range(-1090, -1023);
            const int shift = static_cast<int>(12 - (e + 1023));
            uint64_t s = Random.Next();
            if (shift < 64) s = (s & (~uint64_t{0} << shift)) | uint64_t{1} << (shift - 1);
            return Finite(negative, Bias + e, s + Random.Range(-1, 1));
        }
        case 3: // the largest double and the overflow threshold
            return Finite(negative, Bias + Random.Range(1022, 1024),
                          0xFFFFFFFFFFFFF800u + Random.Range(-2048, 2047));
        case 4:
            return Model();
        case 5:
            return Finite(negative, Random.Range(0, 0x7FFE), AnySignificand());
        case 6:
            return Special();
        case 7:
            return Finite(negative, Bias + Random.Range(-1080, -1070), EdgeSignificand());
        default:
            return Finite(negative, Bias + Random.Range(-1100, 1100), AnySignificand());
        }
    }

    // Values to round to an integer: halves, quarters and near-halves beside every kind of
    // integer, the int32 limits, and the largest exponents with fraction bits.
    ExtendedBits ForRounding(bool wide) {
        static constexpr long double fractions[] = {
            0.0L, 0.5L, 0.25L, 0.75L, 0.5L + 0x1p-20L, 0.5L - 0x1p-20L, 0x1p-40L, 1.0L - 0x1p-40L};
        switch (Random.Range(0, 6)) {
        case 0: {
            const int64_t k =
                static_cast<int64_t>(Random.Next() >> Random.Range(wide ? 2 : 33, 63));
            const long double f = Random.Coin() ? fractions[Random.Range(0, 7)] : Random.Uniform();
            const long double x = static_cast<long double>(k) + f;
            return Of(Random.Coin() ? -x : x);
        }
        case 1: { // the int32 limits
            const int64_t k =
                Random.Coin() ? INT32_MAX + Random.Range(-3, 3) : INT32_MIN + Random.Range(-3, 3);
            const long double f = fractions[Random.Range(0, 7)];
            return Of(static_cast<long double>(k) + (Random.Coin() ? f : -f));
        }
        case 2:
            return Finite(Random.Coin(), Bias + Random.Range(-3, wide ? 66 : 34), AnySignificand());
        case 3:
            return Of(4194304.0 / ShareSum() * Share() + 1.0L);
        case 4:
            return Special();
        case 5:
            return Model();
        default:
            return Any();
        }
    }

    // (x, r) for x * 2^r: small and large integral r, r that lands x on the range's ends,
    // fractional r, enormous r, special r.
    Pair ForScale() {
        const ExtendedBits x =
            Random.Range(0, 9) == 0 ? Special() : (Random.Coin() ? Model() : AnyFinite());
        const int64_t e = BiasedOf(x) == 0 ? 1 - Bias : BiasedOf(x) - Bias;
        long double r = 0;
        switch (Random.Range(0, 7)) {
        case 0:
            r = static_cast<long double>(Random.Range(-70, 70));
            break;
        case 1:
            r = static_cast<long double>(Random.Range(-33000, 33000));
            break;
        case 2:
            r = static_cast<long double>(Random.Range(-16450, -16380) - e);
            break;
        case 3:
            r = static_cast<long double>(Random.Range(16380, 16386) - e);
            break;
        case 4:
            r = static_cast<long double>(Random.Range(-2000, 2000)) + Random.Uniform();
            break;
        case 5:
            r = std::ldexp(static_cast<long double>(Random.Next() | 1),
                           static_cast<int>(Random.Range(-80, 16000)));
            break;
        case 6:
            return {x, Special()};
        default:
            return {x, Any()};
        }
        return {x, Of(Random.Coin() ? r : -r)};
    }

    double ForFromDouble() {
        uint64_t bits = Random.Next();
        switch (Random.Range(0, 5)) {
        case 0:
            bits &= 0x800FFFFFFFFFFFFFu;
            break; // subnormals
        case 1:
            bits |= 0x7FF0000000000000u;
            break; // NaNs, signalling too
        case 2:
            return static_cast<double>(ModelExtended());
        case 3: {
            static constexpr double edges[] = {0.0, 0x1p-1074, 0x1p-1022, 0x1.fffffffffffffp+1023,
                                               1.0};
            const double d = Random.Range(0, 5) == 0 ? HUGE_VAL : edges[Random.Range(0, 4)];
            return Random.Coin() ? -d : d;
        }
        default:
            break;
        }
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    // (negative, significand, exponent): across the range and a little beyond both ends.
    struct Parts {
        bool Negative;
        uint64_t Significand;
        int Exponent;
    };
    Parts ForFromParts() {
        const uint64_t s = Random.Coin() ? Random.Bits() : EdgeSignificand();
        const int length = s == 0 ? 0 : 64 - extended_detail::CountLeadingZeros(s);
        int exponent = 0;
        switch (Random.Range(0, 3)) {
        case 0:
            exponent = static_cast<int>(Random.Range(-16445 - 64, 16386 - length));
            break;
        case 1:
            exponent = static_cast<int>(Random.Range(-16445 - 66, -16445 + 70));
            break;
        default:
            exponent = static_cast<int>(Random.Range(-130, 10));
            break;
        }
        return {Random.Coin(), s, exponent};
    }
};

struct SweepTally {
    uint64_t Operations = 0;
    uint64_t Differences = 0;
    std::vector<std::string> Examples; // the first few differences, described
};

namespace sweep_detail {

inline std::string Describe(ExtendedBits x) {
    char text[32];
    std::snprintf(text, sizeof text, "%04X:%016" PRIX64, x.SignExponent, x.Significand);
    return text;
}

template <class Soft> ExtendedBits BitsOf(Soft x) {
    return {x.SignExponent, x.Significand};
}
template <class Soft> Soft SoftOf(ExtendedBits x) {
    return Soft::FromBits(x.SignExponent, x.Significand);
}
inline uint64_t DoubleBitsOf(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// The six relations as bits, in the order == != < <= > >=.
template <class T> unsigned Relations(T a, T b) {
    return (a == b) | (a != b) << 1 | (a < b) << 2 | (a <= b) << 3 | (a > b) << 4 | (a >= b) << 5;
}

// x as a double when it is one exactly (a NaN is not: the conversion makes it quiet).
inline bool ExactDouble(ExtendedBits x, double& value) {
    const long double extended = X87FromBits(x);
    value = X87ToDouble(extended);
    return X87BitsOf(static_cast<long double>(value)) == x && !(value != value);
}

// a op b for the four arithmetic kinds, in whatever types are given.
template <class A, class B> auto Apply(SweepKind kind, A a, B b) {
    switch (kind) {
    case SweepKind::Add:
        return a + b;
    case SweepKind::Subtract:
        return a - b;
    case SweepKind::Multiply:
        return a * b;
    default:
        return a / b;
    }
}

inline void Record(SweepTally& tally, size_t maxExamples, const std::string& operands,
                   const std::string& soft, const std::string& x87) {
    ++tally.Differences;
    if (tally.Examples.size() < maxExamples)
        tally.Examples.push_back(operands + ": software " + soft + ", x87 " + x87);
}

} // namespace sweep_detail

// Runs count operations of one kind with the Soft form (a BasicSoftExtended) and the x87, from
// the seed, adding to the tally.
template <class Soft>
void RunSweep(SweepKind kind, uint64_t count, uint64_t seed, SweepTally& tally,
              size_t maxExamples = 5) {
    using namespace sweep_detail;
    SetX87Mode();
    SweepOperands operands(seed ^ (static_cast<uint64_t>(kind) + 1) * 0xD1B54A32D192ED03u);
    // Differences are described only when they are found.
    auto compareExtended = [&](const std::string& what, Soft soft, long double x87) {
        const ExtendedBits s = BitsOf(soft), h = X87BitsOf(x87);
        if (s != h) Record(tally, maxExamples, what, Describe(s), Describe(h));
    };
    auto pairText = [&](const SweepOperands::Pair& p) {
        return std::string(SweepKindName(kind)) + " " + Describe(p.A) + " " + Describe(p.B);
    };
    for (uint64_t i = 0; i < count; ++i) {
        switch (kind) {
        case SweepKind::Add:
        case SweepKind::Subtract:
        case SweepKind::Multiply:
        case SweepKind::Divide:
        case SweepKind::Scale: {
            const SweepOperands::Pair p = kind == SweepKind::Multiply ? operands.ForMultiply()
                                          : kind == SweepKind::Divide ? operands.ForDivide()
                                          : kind == SweepKind::Scale  ? operands.ForScale()
                                                                      : operands.ForAdd();
            const Soft sa = SoftOf<Soft>(p.A), sb = SoftOf<Soft>(p.B);
            const long double ha = X87FromBits(p.A), hb = X87FromBits(p.B);
            Soft s;
            long double h = 0;
            switch (kind) {
            case SweepKind::Add:
                s = sa + sb, h = ha + hb;
                break;
            case SweepKind::Subtract:
                s = sa - sb, h = ha - hb;
                break;
            case SweepKind::Multiply:
                s = sa * sb, h = ha * hb;
                break;
            case SweepKind::Divide:
                s = sa / sb, h = ha / hb;
                break;
            default:
                s = sa.Scale(sb), h = X87Scale(ha, hb);
                break;
            }
            if (BitsOf(s) != X87BitsOf(h)) compareExtended(pairText(p), s, h);
            // An operand that is exactly a double given as one, as the model gives most of
            // them: the operators that take a double on either side.
            double d = 0;
            if (kind != SweepKind::Scale && ExactDouble(p.B, d)) {
                const Soft sd = Apply(kind, sa, d);
                const long double hd = Apply(kind, ha, d);
                if (BitsOf(sd) != X87BitsOf(hd))
                    compareExtended(pairText(p) + " (b as a double)", sd, hd);
            }
            if (kind != SweepKind::Scale && ExactDouble(p.A, d)) {
                const Soft sd = Apply(kind, d, sb);
                const long double hd = Apply(kind, d, hb);
                if (BitsOf(sd) != X87BitsOf(hd))
                    compareExtended(pairText(p) + " (a as a double)", sd, hd);
            }
            break;
        }
        case SweepKind::Compare: {
            const SweepOperands::Pair p = operands.ForCompare();
            const unsigned s = Relations(SoftOf<Soft>(p.A), SoftOf<Soft>(p.B));
            const unsigned h = Relations(X87FromBits(p.A), X87FromBits(p.B));
            if (s != h)
                Record(tally, maxExamples, pairText(p), std::to_string(s), std::to_string(h));
            break;
        }
        case SweepKind::Sign: {
            const ExtendedBits x = operands.Any();
            const Soft s = SoftOf<Soft>(x);
            const long double h = X87FromBits(x);
            const Soft sn = -s, sa = s.Abs();
            const long double hn = -h, habs = X87Abs(h);
            if (BitsOf(sn) != X87BitsOf(hn) || BitsOf(sa) != X87BitsOf(habs))
                Record(tally, maxExamples, "negate/abs " + Describe(x),
                       Describe(BitsOf(sn)) + " " + Describe(BitsOf(sa)),
                       Describe(X87BitsOf(hn)) + " " + Describe(X87BitsOf(habs)));
            break;
        }
        case SweepKind::FromDouble: {
            const double d = operands.ForFromDouble();
            const Soft s = d;
            const long double h = d;
            if (BitsOf(s) != X87BitsOf(h)) {
                char text[40];
                std::snprintf(text, sizeof text, "from double %016" PRIX64, DoubleBitsOf(d));
                compareExtended(text, s, h);
            }
            break;
        }
        case SweepKind::FromInt32:
        case SweepKind::FromUint32:
        case SweepKind::FromUint64:
        case SweepKind::FromInt64: {
            const uint64_t bits =
                operands.Random.Coin() ? operands.Random.Bits() : operands.Random.Next();
            const bool negate = operands.Random.Coin();
            Soft s;
            long double h = 0;
            if (kind == SweepKind::FromInt32) {
                const int32_t v = static_cast<int32_t>(negate ? 0 - bits : bits);
                s = v;
                h = v;
            } else if (kind == SweepKind::FromUint32) {
                const uint32_t v = static_cast<uint32_t>(bits);
                s = v;
                h = v;
            } else if (kind == SweepKind::FromUint64) {
                s = bits;
                h = bits;
            } else {
                const int64_t v = static_cast<int64_t>(negate ? 0 - bits : bits);
                s = v;
                h = v;
            }
            if (BitsOf(s) != X87BitsOf(h))
                compareExtended(std::string(SweepKindName(kind)) + " " + std::to_string(bits) +
                                    (negate ? " negated" : ""),
                                s, h);
            break;
        }
        case SweepKind::FromParts: {
            const SweepOperands::Parts p = operands.ForFromParts();
            const Soft s = Soft::FromParts(p.Negative, p.Significand, p.Exponent);
            const long double h = X87FromParts(p.Negative, p.Significand, p.Exponent);
            if (BitsOf(s) != X87BitsOf(h)) {
                char text[64];
                std::snprintf(text, sizeof text, "from parts %d %016" PRIX64 " %d", p.Negative,
                              p.Significand, p.Exponent);
                compareExtended(text, s, h);
            }
            break;
        }
        case SweepKind::ToDouble: {
            const ExtendedBits x = operands.ForToDouble();
            const uint64_t s = SoftOf<Soft>(x).ToDoubleBits();
            const uint64_t h = DoubleBitsOf(X87ToDouble(X87FromBits(x)));
            if (s != h) {
                char soft[24], x87[24];
                std::snprintf(soft, sizeof soft, "%016" PRIX64, s);
                std::snprintf(x87, sizeof x87, "%016" PRIX64, h);
                Record(tally, maxExamples, "to double " + Describe(x), soft, x87);
            }
            break;
        }
        case SweepKind::ToInt32: {
            const ExtendedBits x = operands.ForRounding(false);
            const int32_t s = SoftOf<Soft>(x).ToInt32();
            const int32_t h = X87ToInt32(X87FromBits(x));
            if (s != h)
                Record(tally, maxExamples, "to int32 " + Describe(x), std::to_string(s),
                       std::to_string(h));
            break;
        }
        case SweepKind::RoundToInteger: {
            const ExtendedBits x = operands.ForRounding(true);
            const Soft s = SoftOf<Soft>(x).RoundToInteger();
            const long double h = X87RoundToInteger(X87FromBits(x));
            if (BitsOf(s) != X87BitsOf(h)) compareExtended("round to integer " + Describe(x), s, h);
            break;
        }
        }
    }
    tally.Operations += count;
}

} // namespace ostr
