// The frequency quantiser: costs in bits become integer frequencies for the range coder,
// each at least 1. Which symbol is coded does not matter here; the coder picks its cell.
//
// The frequencies are all that leaves this stage, and each is an integer rounded from a value
// that nearly never lies close to a rounding boundary. So the shares are first estimated in
// double precision, with a bound on how far each estimate can be from the exact share; when
// that bound decides every frequency's rounding, the frequencies are the exact ones. Only
// when some frequency is too close to call are the shares worked out exactly.
#include <emmintrin.h>

#include <algorithm>

#include "model/Numeric.h"
#include "predict/Predict.h"

namespace {

// Two cells at a time in SSE2, which every x86-64 has; every operation is a plain IEEE double
// operation, so each lane computes exactly what the same steps on one double would.
constexpr uint32_t LaneCount = 2;

inline double LowLane(__m128d v) {
    return _mm_cvtsd_f64(v);
}
inline double HighLane(__m128d v) {
    return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
}

// The smallest value is the same whichever order the cells are compared in (the costs are
// finite, and the one pair of equal values that differ, 0 and -0, gives the same shares), so
// four running minimums keep the comparisons independent.
double LowestOf(const double* cost, uint32_t alphabet) {
    __m128d lowest[2] = {_mm_set1_pd(CostCeiling), _mm_set1_pd(CostCeiling)};
    uint32_t i = 0;
    for (; i + 4 <= alphabet; i += 4) {
        lowest[0] = _mm_min_pd(lowest[0], _mm_loadu_pd(cost + i));
        lowest[1] = _mm_min_pd(lowest[1], _mm_loadu_pd(cost + i + 2));
    }
    const __m128d both = _mm_min_pd(lowest[0], lowest[1]);
    double result = std::min(LowLane(both), HighLane(both));
    for (; i < alphabet; ++i)
        result = std::min(result, cost[i]);
    return result;
}

// Below this the estimate is 0: the exact share is then under 2^-999.
constexpr double ShareFloor = -1000.0;

// 2^x for ShareFloor <= x <= 0 in each lane, within 2^-46 of it relatively: x = k + t with k an
// integer and |t| <= 1/2 exactly, 2^t by its Taylor series to t^12, whose remainder is under
// 2^-52, and 2^k made from its exponent bits. The series is summed in Estrin's order, which
// keeps the chain of dependent operations short; each term passes through at most seven
// roundings and the terms sum to at most twice the result, so they add under 2^-48.
inline __m128d Term(__m128d t, double c0, double c1) {
    return _mm_add_pd(_mm_set1_pd(c0), _mm_mul_pd(_mm_set1_pd(c1), t));
}
inline __m128d Join(__m128d low, __m128d high, __m128d power) {
    return _mm_add_pd(low, _mm_mul_pd(high, power));
}

inline __m128d EstimateExp2(__m128d x) {
    const __m128d shifter = _mm_set1_pd(0x1.8p52); // adding it rounds to an integer, ties to even
    const __m128d rounded = _mm_add_pd(x, shifter);
    const __m128d t = _mm_sub_pd(x, _mm_sub_pd(rounded, shifter));
    const __m128d t2 = _mm_mul_pd(t, t);
    const __m128d t4 = _mm_mul_pd(t2, t2);
    const __m128d t8 = _mm_mul_pd(t4, t4);
    // The coefficients are (ln 2)^k / k!, k = 0 to 12.
    const __m128d p0 = Join(Term(t, 1.0, 0x1.62e42fefa39efp-1),
                            Term(t, 0x1.ebfbdff82c58fp-3, 0x1.c6b08d704a0c0p-5), t2);
    const __m128d p1 = Join(Term(t, 0x1.3b2ab6fba4e77p-7, 0x1.5d87fe78a6731p-10),
                            Term(t, 0x1.430912f86c787p-13, 0x1.ffcbfc588b0c7p-17), t2);
    const __m128d p2 = Join(Term(t, 0x1.62c0223a5c824p-20, 0x1.b5253d395e7c4p-24),
                            Term(t, 0x1.e4cf5158b8ecap-28, 0x1.e8cac7351bb25p-32), t2);
    const __m128d p = Join(Join(p0, p1, t4), Join(p2, _mm_set1_pd(0x1.c3bd650fc2986p-36), t4), t8);
    // The integer sits in the low bits of `rounded`; k + 1023 is in [23, 1023].
    const __m128i exponent =
        _mm_slli_epi64(_mm_add_epi64(_mm_castpd_si128(rounded), _mm_set1_epi64x(1023)), 52);
    return _mm_mul_pd(p, _mm_castsi128_pd(exponent));
}

// The relative distance allowed between an estimated share and the exact share of a cost known
// exactly: the estimate's 2^-46, the exact share's own rounding (2^-53), and a difference of
// the stored x by one unit (at most 2^-42.5 for |x| <= 1000), with room to spare.
constexpr double ShareError = 0x1p-41;
// A cost known only within a width adds up to width x ln 2 to that; ln 2 rounded up generously.
constexpr double Ln2Above = 0.6932;
// Beyond this relative spread the first-order bounds below would no longer hold.
constexpr double MaximumSpread = 0x1p-20;

// The frequencies from estimated shares, when every one of them is decided; false otherwise.
// Each cell's exact cost lies in [low, high] (the same array twice when the costs are exact);
// the estimate is the share of the low end, against the lowest low end.
// A cell beyond the alphabet that pads it to an even count gets a cost far above the lowest:
// it adds nothing to the sum and gets a frequency of exactly 1, which the total leaves out.
bool EstimateFrequencies(Predictor& predictor, double* low, double* high) {
    const uint32_t alphabet = predictor.AlphabetSize;
    const uint32_t padded = (alphabet + LaneCount - 1) / LaneCount * LaneCount;
    const double lowest = LowestOf(low, alphabet);
    for (uint32_t i = alphabet; i < padded; ++i)
        low[i] = high[i] = lowest - 2 * ShareFloor;

    double* const estimate = predictor.Share;
    double* const spread = predictor.Spread;
    const __m128d lowestLanes = _mm_set1_pd(lowest);
    const __m128d floorLanes = _mm_set1_pd(ShareFloor);
    const __m128d shareError = _mm_set1_pd(ShareError);
    const __m128d ln2 = _mm_set1_pd(Ln2Above);
    __m128d sum = _mm_setzero_pd();
    __m128d weightedSpread = _mm_setzero_pd();
    __m128d widest = _mm_setzero_pd();
    for (uint32_t i = 0; i < padded; i += LaneCount) {
        const __m128d lowCost = _mm_loadu_pd(low + i);
        const __m128d x = _mm_sub_pd(lowestLanes, lowCost);
        const __m128d inRange = _mm_cmpge_pd(x, floorLanes);
        const __m128d value = _mm_and_pd(inRange, EstimateExp2(_mm_max_pd(x, floorLanes)));
        const __m128d width = _mm_sub_pd(_mm_loadu_pd(high + i), lowCost);
        const __m128d cellSpread = _mm_add_pd(shareError, _mm_mul_pd(width, ln2));
        _mm_storeu_pd(estimate + i, value);
        _mm_storeu_pd(spread + i, cellSpread);
        sum = _mm_add_pd(sum, value);
        weightedSpread = _mm_add_pd(weightedSpread, _mm_mul_pd(value, cellSpread));
        widest = _mm_max_pd(widest, cellSpread);
    }
    if (!(HighLane(widest) <= MaximumSpread && LowLane(widest) <= MaximumSpread)) return false;
    // Each exact share is within its cell's spread of the estimate, relatively, so the exact sum
    // is within the estimates' weighted mean spread of theirs. The computed sum is within 2^-45
    // of the estimates' true sum (at most 256 roundings of 2^-53 each); the exact path's
    // extended-precision roundings of the sum, the scale, the product and the +1 add 2^-62,
    // this function's of the scale and product 2^-52. With spreads under MaximumSpread, every
    // exact frequency before its rounding thus lies within 1.01 (cell + sum spread + 2^-44) of
    // scale x estimate + 1, relatively, plus 2^-28 absolutely for the shares under ShareFloor
    // and the roundings of the bounds below.
    const double total = LowLane(sum) + HighLane(sum);
    const double sumSpread =
        (LowLane(weightedSpread) + HighLane(weightedSpread)) / total * (1 + 0x1p-40) + 0x1p-44;
    const __m128d scaleLanes = _mm_set1_pd(FreqScale / total);
    const __m128d sumSpreadLanes = _mm_set1_pd(sumSpread);
    const __m128d slack = _mm_set1_pd(1.25);
    const __m128d lowOffset = _mm_set1_pd(1.0 - 0x1p-28 + 0.5);
    const __m128d highOffset = _mm_set1_pd(1.0 + 0x1p-28 + 0.5);
    __m128i undecided = _mm_setzero_si128();
    __m128i freqSum = _mm_setzero_si128();
    for (uint32_t i = 0; i < padded; i += LaneCount) {
        const __m128d value = _mm_mul_pd(scaleLanes, _mm_loadu_pd(estimate + i));
        const __m128d cellSpread = _mm_add_pd(_mm_loadu_pd(spread + i), sumSpreadLanes);
        const __m128d margin = _mm_mul_pd(_mm_mul_pd(value, cellSpread), slack);
        // Values stay below 2^24, where these sums are exact to 2^-29 and truncation is the
        // floor.
        const __m128d lowFreq = _mm_add_pd(_mm_sub_pd(value, margin), lowOffset);
        const __m128d highFreq = _mm_add_pd(_mm_add_pd(value, margin), highOffset);
        const __m128i freq = _mm_cvttpd_epi32(lowFreq);
        const __m128i onBoundary = _mm_castpd_si128(_mm_cmpeq_pd(lowFreq, _mm_cvtepi32_pd(freq)));
        undecided = _mm_or_si128(undecided, _mm_xor_si128(_mm_cvttpd_epi32(highFreq), freq));
        undecided = _mm_or_si128(undecided, onBoundary);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(predictor.FreqTable + i), freq);
        freqSum = _mm_add_epi32(freqSum, freq);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(undecided, _mm_setzero_si128())) != 0xFFFF) return false;
    predictor.Total = static_cast<uint32_t>(_mm_cvtsi128_si32(freqSum) +
                                            _mm_cvtsi128_si32(_mm_srli_si128(freqSum, 4))) -
                      (padded - alphabet);
    return true;
}

// 2^(lowest - cost), with the difference stored first.
double ShareOf(double lowest, double cost) {
    return StoredExp2(Stored(static_cast<long double>(lowest) - cost));
}

} // namespace

void QuantiseFrequenciesExactly(Predictor& predictor, double lowest) {
    const uint32_t alphabet = predictor.AlphabetSize;
    const double* const cost = predictor.Cost;
    double* const share = predictor.Share;
    // A share and a frequency depend on nothing but the cell's cost, so the cost that the mixer
    // gave a whole class of symbols (ClassCost) is turned into a share and a frequency once.
    const double classCost = predictor.ClassCost;
    const double classShare = ShareOf(lowest, classCost);
    // Touched symbols that only the lower orders know (rare bytes with equal counts) often
    // share a cost too: the last few distinct costs are remembered.
    double recentCost[4] = {classCost, classCost, classCost, classCost};
    double recentShare[4] = {classShare, classShare, classShare, classShare};
    uint32_t recentNext = 0;
    long double sum = 0.0L;
    for (uint32_t i = 0; i < alphabet; ++i) {
        const double c = cost[i];
        double value;
        if (c == recentCost[0])
            value = recentShare[0];
        else if (c == recentCost[1])
            value = recentShare[1];
        else if (c == recentCost[2])
            value = recentShare[2];
        else if (c == recentCost[3])
            value = recentShare[3];
        else {
            value = ShareOf(lowest, c);
            const uint32_t slot = 1 + recentNext++ % 3; // slot 0 keeps the class
            recentCost[slot] = c;
            recentShare[slot] = value;
        }
        share[i] = value;
        sum += value;
    }
    // sum >= 1, since the cheapest symbol's share is 1; the test mirrors the reference anyway.
    const long double scale = sum > 0.0L ? FreqScale / sum : 0.0L;

    // Every frequency is at least 1 and they add up to at most 2^22 + AlphabetSize plus the
    // rounding of each cell: with total < 2^23 and Range >= 2^24 before a symbol, every cell
    // still spans at least 2 units of Range, so the coder's interval never becomes empty.
    const uint32_t classFreq = static_cast<uint32_t>(RoundToInt32(scale * classShare + 1.0L));
    uint32_t total = 0;
    for (uint32_t i = 0; i < alphabet; ++i) {
        const uint32_t freq = cost[i] == classCost
                                  ? classFreq
                                  : static_cast<uint32_t>(RoundToInt32(scale * share[i] + 1.0L));
        predictor.FreqTable[i] = freq;
        total += freq;
    }
    predictor.Total = total;
}

double LowestCost(const Predictor& predictor) {
    return LowestOf(predictor.Cost, predictor.AlphabetSize);
}

void QuantiseFrequencies(Predictor& predictor) {
    if (!EstimateFrequencies(predictor, predictor.Cost, predictor.Cost))
        QuantiseFrequenciesExactly(predictor, LowestCost(predictor));
}

void PredictFrequencies(Predictor& predictor, Model& model) {
    MixRelativeCosts(predictor, model);
    if (EstimateFrequencies(predictor, predictor.Cost, predictor.CostHigh)) return;
    MixCostBounds(predictor, model);
    if (EstimateFrequencies(predictor, predictor.Cost, predictor.CostHigh)) return;
    MixCosts(predictor, model);
    QuantiseFrequencies(predictor);
}
