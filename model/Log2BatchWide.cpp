// The stored log2 of many arguments, four at a time in double-double arithmetic with AVX2 and
// fused products. This file alone is compiled for those features, and runs only where the
// processor has them. A lane either proves that its result is the stored correctly rounded
// logarithm or hands its argument to StoredLog2, so the features decide only how fast the
// same bits come.
//
// Method, per lane. v = m * 2^e with m in [0.75, 1.5), and m * s = 1 + r exactly for the
// table's scale s of 11 bits (m split into halves whose products with s are exact, r as an
// exact sum of two doubles, |r| <= 2^-9). Then log2(v) = e - log2(s) + log2(e) ln(1 + r), the
// offset -log2(s) and log2(e) as pairs of doubles (within 2^-106 relatively), and
// ln(1 + r) = r - r^2/2 + r^3 (1/3 - r/4 + r^2/5 - r^3/6 + r^4/7 - r^5/8), r^2 exact and the
// cubic part in double: the cut after r^8 leaves under 2^-75 |r|, and the roundings of the
// parts below r^2 add under 2^-70 |r|. Every sum keeps its error term, so the estimate
// y + dy is within 2^-67 of log2(v), relatively: where e = 0 and the offset cancels against
// ln(1 + r), m is at least 2^-9 from 1 and |log2(v)| >= 2^-8.5 dwarfs those absolute errors;
// beside m = 1 the scale is 1 and the offset 0.
//
// The stored value is log2(v) rounded to 64 and then to 53 bits. With y the double nearest the
// estimate and dy the rest, that is y whenever |dy| + 2^-67 |log2 v| keeps clear of half a
// unit of y by the width of a 64-bit rounding: |dy| < (1/2 - 2^-11) ulp(y) suffices. A y of 0
// or a power of two (whose lower neighbour is closer) is left to StoredLog2, as is anything
// undecided: about one argument in a thousand.
//
// Elsewhere than on x86 there is neither AVX2 nor HasWideLog2, and the function takes the
// arguments one at a time: it exists there only so that its callers link.
#include "model/Numeric.h"

#if OSTR_NUMERIC_X86

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "model/Compiler.h"
#include "model/NumericTables.h"

namespace ostr {

namespace {

constexpr int W = WideLog2Lanes;
using V = Lanes<W>::Double;
using B = Lanes<W>::Mask;
using I = Lanes<W>::Int;

// a + b = sum + error exactly.
OSTR_ALWAYS_INLINE void TwoSum(V a, V b, V& sum, V& error) {
    sum = a + b;
    const V bVirtual = sum - a;
    error = (a - (sum - bVirtual)) + (b - bVirtual);
}
// a * b = product + error exactly: the fused a * b - product is rounded once, and exact.
OSTR_ALWAYS_INLINE void TwoProduct(V a, V b, V& product, V& error) {
    product = a * b;
    error = _mm256_fmsub_pd(a, b, product);
}

// m splits into a high part of 53 - MLowBits significant bits and a low part of MLowBits, the
// wider, so that either times a scale of FastLog2ScaleBits bits is exact in double.
constexpr int MLowBits = 27;
static_assert(MLowBits + FastLog2ScaleBits <= 53, "mLow * scale is exact");
static_assert(FastLog2Low == 0.75 && FastLog2Steps == FastLog2StepsPerUnit * 3 / 4,
              "the table covers [0.75, 1.5)");

OSTR_ALWAYS_INLINE void Log2Lanes(const double* argument, double* out) {
    V v;
    std::memcpy(&v, argument, sizeof v);
    const B bits = (B)v;
    const B biased = (bits >> 52) & 0x7FF;
    const B special = (bits < 0) | (biased == 0) | (biased == 0x7FF);
    // m in [0.75, 1.5): a fraction of 1.5 or more is halved.
    const B fractionBits = bits & ((1LL << 52) - 1);
    const B halved = fractionBits >> 51;
    const B e = biased - 1023 + halved;
    const B mBits = fractionBits | ((1023 - halved) << 52);
    const V m = (V)mBits;
    // Special lanes hold no meaningful index: clamped, any entry will do for them.
    I index = __builtin_convertvector((m - FastLog2Low) * double{FastLog2StepsPerUnit}, I);
    index = index < 0 ? I{} : index;
    index = index > FastLog2Steps - 1 ? I{} + (FastLog2Steps - 1) : index;
    V scale, offsetHigh, offsetLow;
    // Loaded lane by lane: a gather instruction is slower on some processors.
    for (int lane = 0; lane < W; ++lane) {
        scale[lane] = FastLog2Scale[index[lane]];
        offsetHigh[lane] = FastLog2OffsetHigh[index[lane]];
        offsetLow[lane] = FastLog2OffsetLow[index[lane]];
    }

    // r = m * scale - 1, exactly, as rHigh + rLow.
    const V mHigh = (V)(mBits & ~((1LL << MLowBits) - 1));
    const V mLow = m - mHigh;
    V rHigh, rLow;
    TwoSum(mHigh * scale - 1.0, mLow * scale, rHigh, rLow);

    // ln(1 + r) = ln + lnError.
    V square, squareError;
    TwoProduct(rHigh, rHigh, square, squareError);
    const V cubic =
        rHigh * square *
        (1.0 / 3 +
         rHigh * (-0.25 + rHigh * (0.2 + rHigh * (-1.0 / 6 + rHigh * (1.0 / 7 - rHigh * 0.125)))));
    const V rest = rLow - (0.5 * squareError + rHigh * rLow) + cubic;
    V ln, lnError;
    TwoSum(rHigh, -0.5 * square, ln, lnError);
    lnError += rest;

    // log2(e) ln(1 + r), then the offset and e (exact as a double: |e| < 2^11).
    V product, productError;
    TwoProduct(ln, V{} + Log2EHigh, product, productError);
    productError += ln * Log2ELow + lnError * Log2EHigh;
    const V exponent = (V)(e + 0x4338000000000000LL) - 0x1.8p52;
    V offset, offsetError;
    TwoSum(exponent, offsetHigh, offset, offsetError);
    offsetError += offsetLow;
    V y, yError;
    TwoSum(offset, product, y, yError);
    yError += offsetError + productError;
    const V result = y + yError;
    const V rest2 = yError - (result - y);

    const B resultBits = (B)result;
    const B exponentBits = resultBits & (0x7FFLL << 52);
    const B powerOfTwo = (resultBits & ((1LL << 52) - 1)) == 0; // 0 included
    // Half a unit of `result` less a 64-bit unit, from its exponent: results here are at least
    // 2^-60 in magnitude, so the unit is a normal number.
    const V halfUnitLess = (V)(exponentBits - (53LL << 52)) * (1 - 0x1p-10);
    const V distance = (V)((B)rest2 & 0x7FFFFFFFFFFFFFFFLL); // |rest2|
    const B decided = ~special & ~powerOfTwo & (distance < halfUnitLess);
    std::memcpy(out, &result, sizeof result);
    B all = decided;
    for (int lane = 1; lane < W; ++lane)
        all[0] &= decided[lane];
    if (all[0]) return;
    for (int lane = 0; lane < W; ++lane)
        if (!decided[lane]) out[lane] = StoredLog2(argument[lane]);
}

} // namespace

void StoredLog2Wide(const double* v, double* out, uint32_t count) {
    uint32_t i = 0;
    for (; i + W <= count; i += W)
        Log2Lanes(v + i, out + i);
    if (i == count) return;
    // A few left over, as most batches are: they fill one more group, the last of them
    // repeated in the lanes beyond, which is quicker than one scalar logarithm each.
    double rest[W], restOut[W];
    for (uint32_t lane = 0; lane < W; ++lane)
        rest[lane] = v[std::min(i + lane, count - 1)];
    Log2Lanes(rest, restOut);
    for (uint32_t lane = 0; i + lane < count; ++lane)
        out[i + lane] = restOut[lane];
}

} // namespace ostr

#else

namespace ostr {

void StoredLog2Wide(const double* v, double* out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        out[i] = StoredLog2(v[i]);
}

} // namespace ostr

#endif
