// Estimates of the quantiser's shares in double precision on vectors, with the bounds on their
// error that decide when the frequencies they give are the exact ones. Shared by the
// quantiser and by its one translation unit built for fused multiply-adds.
#pragma once

#include <algorithm>
#include <cstdint>

#include "model/Compiler.h"
#include "predict/Predict.h"

namespace ostr {

namespace share_estimates {

// The estimates run on vectors of W doubles (model/Compiler.h). Every operation is a plain
// IEEE double operation on each lane, so a lane computes exactly what the same steps on one
// double would; only the order in which the lanes' sums are added differs, which the bounds
// below allow for.
using ostr::Lanes;
// The tables are padded to this many cells, a multiple of every W.
constexpr uint32_t PadTo = 4;
OSTR_ALWAYS_INLINE uint32_t PaddingCells(uint32_t alphabet) {
    return (PadTo - alphabet % PadTo) % PadTo;
}

template <typename V> OSTR_ALWAYS_INLINE V Load(const double* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
template <typename V> OSTR_ALWAYS_INLINE double SumOfLanes(V v) {
    double sum = 0.0;
    for (unsigned i = 0; i < sizeof v / sizeof v[0]; ++i)
        sum += v[i];
    return sum;
}

#ifdef __FMA__
OSTR_ALWAYS_INLINE Lanes<4>::Double FusedMulAdd(Lanes<4>::Double a, Lanes<4>::Double b,
                                                Lanes<4>::Double c) {
    return __builtin_ia32_vfmaddpd256(a, b, c);
}
#endif
// a x b + c, with one rounding where Fused (in the unit built for it), else two.
template <bool Fused, typename V> OSTR_ALWAYS_INLINE V MulAdd(V a, V b, V c) {
#ifdef __FMA__
    if constexpr (Fused) return FusedMulAdd(a, b, c);
#endif
    return a * b + c;
}

// Below this the estimate is 0: the exact share is then under 2^-999.
constexpr double ShareFloor = -1000.0;

// 2^x for ShareFloor <= x <= 64 in each lane, within 2^-46 of it relatively: x = k + t with k an
// integer and |t| <= 1/2 exactly, 2^t by its Taylor series to t^12, whose remainder is under
// 2^-52, and 2^k made from its exponent bits. The series is summed in Estrin's order, which
// keeps the chain of dependent operations short; each term passes through at most seven
// roundings and the terms sum to at most twice the result, so they add under 2^-48.
// With Degree 9 the series stops at t^9: its remainder is under 2^-36.6 relatively. Fused, the
// same series is summed in Horner's order with fused multiply-adds: ten roundings, each under
// 2^-53 of the partial sum, which stays within twice the result.
template <int W, int Degree = 12, bool Fused = false>
OSTR_ALWAYS_INLINE typename Lanes<W>::Double EstimateExp2(typename Lanes<W>::Double x) {
    static_assert(Degree == 12 || Degree == 9, "the series is summed to t^12 or t^9");
    using V = typename Lanes<W>::Double;
    using U = typename Lanes<W>::Unsigned;
    const double shifter = 0x1.8p52; // adding it rounds to an integer, ties to even
    const V rounded = x + shifter;
    const V t = x - (rounded - shifter);
    const V t2 = t * t;
    const V t4 = t2 * t2;
    const V t8 = t4 * t4;
    // The coefficients are (ln 2)^k / k!, k = 0 to 12.
    V p;
    if constexpr (Fused) {
        // Horner's order: fewer operations than Estrin's, and the groups of cells are
        // independent, so the longer chain overlaps the next group's.
        static_assert(Degree == 9, "the fused form sums the series to t^9");
        p = MulAdd<Fused>(V{} + 0x1.b5253d395e7c4p-24, t, V{} + 0x1.62c0223a5c824p-20);
        p = MulAdd<Fused>(p, t, V{} + 0x1.ffcbfc588b0c7p-17);
        p = MulAdd<Fused>(p, t, V{} + 0x1.430912f86c787p-13);
        p = MulAdd<Fused>(p, t, V{} + 0x1.5d87fe78a6731p-10);
        p = MulAdd<Fused>(p, t, V{} + 0x1.3b2ab6fba4e77p-7);
        p = MulAdd<Fused>(p, t, V{} + 0x1.c6b08d704a0c0p-5);
        p = MulAdd<Fused>(p, t, V{} + 0x1.ebfbdff82c58fp-3);
        p = MulAdd<Fused>(p, t, V{} + 0x1.62e42fefa39efp-1);
        p = MulAdd<Fused>(p, t, V{} + 1.0);
    } else {
        const V p0 = (1.0 + 0x1.62e42fefa39efp-1 * t) +
                     (0x1.ebfbdff82c58fp-3 + 0x1.c6b08d704a0c0p-5 * t) * t2;
        const V p1 = (0x1.3b2ab6fba4e77p-7 + 0x1.5d87fe78a6731p-10 * t) +
                     (0x1.430912f86c787p-13 + 0x1.ffcbfc588b0c7p-17 * t) * t2;
        if (Degree == 12) {
            const V p2 = (0x1.62c0223a5c824p-20 + 0x1.b5253d395e7c4p-24 * t) +
                         (0x1.e4cf5158b8ecap-28 + 0x1.e8cac7351bb25p-32 * t) * t2;
            p = (p0 + p1 * t4) + (p2 + 0x1.c3bd650fc2986p-36 * t4) * t8;
        } else {
            p = (p0 + p1 * t4) + (0x1.62c0223a5c824p-20 + 0x1.b5253d395e7c4p-24 * t) * t8;
        }
    }
    // The integer sits in the low bits of `rounded`; k + 1023 is in [23, 1087]. The shift is
    // made on unsigned words, where pushing bits out of the top is defined.
    const U exponent = ((U)rounded + 1023) << 52;
    return p * (V)exponent;
}

// The relative distance allowed between an estimated share and the exact share of a cost known
// exactly: the estimate's 2^-46, the exact share's own rounding (2^-53), and a difference of
// the stored x by one unit (at most 2^-42.5 for |x| <= 1000), with room to spare.
constexpr double ShareError = 0x1p-41;
// The relative error allowed the shorter series, whose own is 2^-36.6 (with its coefficients'
// rounding and its operations', checked on a fine grid of t).
constexpr double ShortSeriesError = 0x1p-36;
// The same for the relative tier's estimates, each the product of three of the shorter
// series' (see EstimateRelativeWith): (1 + e)^3 (1 + 2^-53)^2 - 1 stays under 3e + 2^-50.
constexpr double RelativeShareError = 3 * ShortSeriesError + 0x1p-50;
// A cost known only within a width adds up to width x ln 2 to that; ln 2 rounded up generously.
constexpr double Ln2Above = 0.6932;
// Beyond this relative spread the first-order bounds below would no longer hold.
constexpr double MaximumSpread = 0x1p-20;
// What a cell's relative margin is multiplied by to bound its exact value. A share off by a
// relative d and a sum off by e put the value off by (d - e) / (1 + e). The sum's error holds
// the cell's own: with p the cell's part of the sum and every other share j off by d_j,
// d - e = d (1 - p) - sum of p_j d_j over the others, under s (1 - 2p) + S for the cell's
// spread s and the sum's S (the spreads weighted by their parts). Divided by 1 + e, that grows
// by at most 2^-19 for spreads below MaximumSpread: 1.1 leaves room beyond that.
constexpr double MarginFactor = 1.1;
// p is taken as the cell's value over FreqScale, within 2^-44 of its part of the estimates' sum:
// 2p is bounded below by this times the value.
constexpr double OwnPartScale = 1.999 / FreqScale;

// A cell's margin about its value (see MarginFactor): one lane or several.
template <typename V> OSTR_ALWAYS_INLINE V CellMargin(V value, V cellSpread, double sumSpread) {
    return value *
           (((cellSpread - cellSpread * (value * OwnPartScale)) + sumSpread) * MarginFactor);
}

// The frequencies from the estimates in `estimate`, each scale x estimate + 1 rounded, when
// every rounding is decided; false otherwise. A cell's exact value lies within MarginFactor (its
// spread (1 - 2p) + sumSpread) of its estimate, relatively, p its part of the sum (see
// MarginFactor), beside 2^-28 absolutely; its spread is spread[i], or uniformSpread for every
// cell when `spread` is null. Only the listed groups of PadTo cells are visited, the padding's
// among them: its cells get 1 each, which the total leaves out.
template <int W>
OSTR_ALWAYS_INLINE bool DecideFrequencies(Predictor& predictor, const double* estimate,
                                          const uint8_t* groups, uint32_t groupCount, double scale,
                                          const double* spread, double uniformSpread,
                                          double sumSpread) {
    using V = typename Lanes<W>::Double;
    using M = typename Lanes<W>::Mask;
    using I = typename Lanes<W>::Int;
    M onBoundary{};
    I undecided{}, freqSum{};
    for (uint32_t g = 0; g < groupCount; ++g) {
        const uint32_t group = groups[g] * PadTo;
        for (uint32_t i = group; i < group + PadTo; i += W) {
            const V value = scale * Load<V>(estimate + i);
            const V cellSpread = spread ? Load<V>(spread + i) : V{} + uniformSpread;
            const V margin = CellMargin(value, cellSpread, sumSpread);
            // Values stay below 2^24, where these sums are exact to 2^-29 and truncation is the
            // floor.
            const V lowFreq = (value - margin) + (1.0 - 0x1p-28 + 0.5);
            const V highFreq = (value + margin) + (1.0 + 0x1p-28 + 0.5);
            const I freq = __builtin_convertvector(lowFreq, I);
            onBoundary |= lowFreq == __builtin_convertvector(freq, V);
            undecided |= __builtin_convertvector(highFreq, I) != freq;
            __builtin_memcpy(predictor.Quantiser.FreqTable + i, &freq, sizeof freq);
            freqSum += freq;
        }
    }
    for (int lane = 0; lane < W; ++lane)
        if (onBoundary[lane] | undecided[lane]) return false;
    uint32_t frequencies = 0;
    for (int lane = 0; lane < W; ++lane)
        frequencies += static_cast<uint32_t>(freqSum[lane]);
    predictor.Quantiser.Total = frequencies - PaddingCells(predictor.Tables.AlphabetSize);
    return true;
}

#ifdef __FMA__
// DecideFrequencies for one spread on every cell, with fused multiply-adds and rounding down in
// place of conversions there and back. A cell's relative margin is one fused operation on its
// value, its margin that times the value; the roundings of the value (under 2^23, at most
// 2^-30), the margin (under 2^4, 2^-49) and each end's two sums (2^-30 each) stay within the
// same 2^-28 allowed.
OSTR_ALWAYS_INLINE bool DecideFrequenciesFused(Predictor& predictor, const uint8_t* groups,
                                               uint32_t groupCount, double scale, double cellSpread,
                                               double sumSpread) {
    using V = Lanes<4>::Double;
    using I = Lanes<4>::Int;
    const double* const estimate = predictor.Quantiser.Share;
    const V scales = V{} + scale;
    const V relative = V{} + (cellSpread + sumSpread) * MarginFactor;
    const V ownPart = V{} + -(cellSpread * MarginFactor * OwnPartScale);
    const V lowOffset = V{} + (1.0 - 0x1p-28 + 0.5);
    const V highOffset = V{} + (1.0 + 0x1p-28 + 0.5);
    V undecided{}, freqSum{};
    for (uint32_t g = 0; g < groupCount; ++g) {
        const uint32_t i = groups[g] * PadTo;
        const V value = Load<V>(estimate + i) * scales;
        const V margin = FusedMulAdd(value, ownPart, relative) * value;
        const V lowFreq = (value + lowOffset) - margin;
        const V highFreq = (value + highOffset) + margin;
        const V freq = __builtin_ia32_roundpd256(lowFreq, 9); // down, no exceptions
        // Undecided where the two ends round down apart, or the low end is an integer.
        undecided = (V)((Lanes<4>::Mask)undecided |
                        (Lanes<4>::Mask)(__builtin_ia32_roundpd256(highFreq, 9) != freq) |
                        (Lanes<4>::Mask)(lowFreq == freq));
        const I words = __builtin_convertvector(freq, I);
        __builtin_memcpy(predictor.Quantiser.FreqTable + i, &words, sizeof words);
        freqSum += freq;
    }
    if (__builtin_ia32_movmskpd256(undecided) != 0) return false;
    predictor.Quantiser.Total =
        static_cast<uint32_t>(SumOfLanes(freqSum)) - PaddingCells(predictor.Tables.AlphabetSize);
    return true;
}
#endif

// W cells of `values`, at the W symbols from `symbols` on. Made as one vector, from registers:
// lanes written one by one to memory and read back as one would wait on the stores.
template <int W>
OSTR_ALWAYS_INLINE typename Lanes<W>::Double GatherLanes(const double* values,
                                                         const uint8_t* symbols) {
    if constexpr (W == 2)
        return typename Lanes<W>::Double{values[symbols[0]], values[symbols[1]]};
    else
        return typename Lanes<W>::Double{values[symbols[0]], values[symbols[1]], values[symbols[2]],
                                         values[symbols[3]]};
}

// Gives each of CopiedGroups' cells the frequency of ClassGroup's, which were decided alone,
// and counts them in the total.
OSTR_ALWAYS_INLINE void CopyClassFrequencies(Predictor& predictor) {
    QuantiserTables& quantiser = predictor.Quantiser;
    const uint32_t classFreq = quantiser.FreqTable[quantiser.ClassGroup * PadTo];
    for (uint32_t g = 0; g < quantiser.CopiedGroupCount; ++g)
        std::fill_n(quantiser.FreqTable + quantiser.CopiedGroups[g] * PadTo, PadTo, classFreq);
    quantiser.Total += quantiser.CopiedGroupCount * PadTo * classFreq;
}

// The frequencies from the relative mixer's gains, when every one is decided; false otherwise.
// Every cell's cost lies within GainWidth of the class's cost less the cell's gain. So the
// estimate of each share is taken at the centre, 2^gain, and each exact share, times a factor
// that is the same for all cells and that the scaling to FreqScale removes, is within
// GainWidth x ln 2 of it relatively, beside the errors in RelativeShareError. The spread is
// the same for every cell.
//
// 2^gain is the product of the powers of two of the gain's three parts: the two kept shares,
// made as their terms were, and the deep share, made here for the few symbols that have one.
//
// Only the groups in EstimateGroups are worked out. Each of CopiedGroups holds four cells of
// the unseen class, whose gain is exactly 0: their shares are exactly 1, as are those of
// ClassGroup, which is worked out, and their frequencies are ClassGroup's.
template <int W, bool Fused = false>
OSTR_ALWAYS_INLINE bool EstimateRelativeWith(Predictor& predictor, double cellSpread) {
    using V = typename Lanes<W>::Double;
    // W deep gains at a time; every gain lies between 0 and 32 (the weights add up to 1, and no
    // term reaches 32). The lanes beyond DeepCount take whatever symbols DeepSymbols holds
    // there, and their shares are stored too: each such symbol is either listed, and gets its
    // share once more, or was listed in an earlier byte only, or never, and has a gain of 0
    // now, whose estimate is exactly 1.
    const uint8_t* const deepSymbols = predictor.Relative.DeepSymbols;
    const uint32_t deepCount = predictor.Relative.DeepCount;
    for (uint32_t j = 0; j < deepCount; j += W) {
        const V value =
            EstimateExp2<W, 9, Fused>(GatherLanes<W>(predictor.Relative.DeepGain, deepSymbols + j));
        for (int lane = 0; lane < W; ++lane)
            predictor.Relative.DeepShare[deepSymbols[j + lane]] = value[lane];
    }

    const double* const root = predictor.Relative.KeptShares[0];
    const double* const order1 = predictor.Relative.KeptShares[1];
    const double* const deep = predictor.Relative.DeepShare;
    double* const estimate = predictor.Quantiser.Share;
    const uint8_t* const groups = predictor.Quantiser.EstimateGroups;
    const uint32_t groupCount = predictor.Quantiser.EstimateGroupCount;
    V sum{};
    // The padding cells' root shares are 0, and so are their estimates.
    for (uint32_t g = 0; g < groupCount; ++g) {
        const uint32_t group = groups[g] * PadTo;
        for (uint32_t i = group; i < group + PadTo; i += W) {
            const V value = Load<V>(root + i) * Load<V>(order1 + i) * Load<V>(deep + i);
            __builtin_memcpy(estimate + i, &value, sizeof value);
            sum += value;
        }
    }
    const uint32_t copied = predictor.Quantiser.CopiedGroupCount;
    const double total = SumOfLanes(sum) + static_cast<double>(copied * PadTo);
    predictor.Quantiser.RelativeSum = total;
    const double sumSpread = cellSpread * (1 + 0x1p-40) + 0x1p-44;
    bool decided;
#ifdef __FMA__
    if constexpr (Fused)
        decided = DecideFrequenciesFused(predictor, groups, groupCount, FreqScale / total,
                                         cellSpread, sumSpread);
    else
#endif
        decided = DecideFrequencies<W>(predictor, estimate, groups, groupCount, FreqScale / total,
                                       nullptr, cellSpread, sumSpread);
    if (decided) CopyClassFrequencies(predictor);
    return decided;
}

} // namespace share_estimates

// The relative tier's estimates with fused multiply-adds, four lanes wide: built for AVX2 and
// FMA in a unit of its own, and run only where the processor has both.
bool EstimateRelativeFused(Predictor& predictor, double cellSpread);
// DecideFrequenciesFused on Share's listed groups, in the same unit.
bool DecideSharesFused(Predictor& predictor, const uint8_t* groups, uint32_t groupCount,
                       double scale, double cellSpread, double sumSpread);
// That unit's 2^x estimates for x[0 .. count), count a multiple of 4, for the tests to check.
void EstimateExp2Fused(const double* x, double* out, uint32_t count);

} // namespace ostr
