// The frequency quantiser: costs in bits become integer frequencies for the range coder,
// each at least 1. Which symbol is coded does not matter here; the coder picks its cell.
//
// The frequencies are all that leaves this stage, and each is an integer rounded from a value
// that nearly never lies close to a rounding boundary. So the shares are first estimated in
// double precision, with a bound on how far each estimate can be from the exact share; when
// that bound decides every frequency's rounding, the frequencies are the exact ones. Only
// when some frequency is too close to call are the shares worked out exactly.
#include <algorithm>
#include <cmath>

#include "model/Numeric.h"
#include "predict/Predict.h"
#include "predict/ShareEstimates.h"

namespace ostr {

namespace {

using namespace share_estimates;

// The smallest value is the same whichever order the cells are compared in (the costs are
// finite, and the one pair of equal values that differ, 0 and -0, gives the same shares), so
// running minimums in separate lanes keep the comparisons independent.
double LowestOf(const double* cost, uint32_t alphabet) {
    using V = Lanes<2>::Double;
    V lowest[2] = {V{} + CostCeiling, V{} + CostCeiling};
    uint32_t i = 0;
    for (; i + 4 <= alphabet; i += 4) {
        const V a = Load<V>(cost + i), b = Load<V>(cost + i + 2);
        lowest[0] = a < lowest[0] ? a : lowest[0];
        lowest[1] = b < lowest[1] ? b : lowest[1];
    }
    double result = std::min({lowest[0][0], lowest[0][1], lowest[1][0], lowest[1][1]});
    for (; i < alphabet; ++i)
        result = std::min(result, cost[i]);
    return result;
}

// The frequencies from the estimates in `estimate` and the spreads in Spread, with their sums
// and the widest spread, when every one of them is decided; false otherwise.
template <int W>
OSTR_ALWAYS_INLINE bool DecideEstimates(Predictor& predictor, const double* estimate,
                                        typename Lanes<W>::Double sum,
                                        typename Lanes<W>::Double weightedSpread,
                                        typename Lanes<W>::Double widest, uint32_t padded) {
    const double* const spread = predictor.Quantiser.Spread;
    for (int lane = 0; lane < W; ++lane)
        if (!(widest[lane] <= MaximumSpread)) return false;
    // Each exact share is within its cell's spread of the estimate, relatively, so the exact sum
    // is within the estimates' weighted mean spread of theirs. The computed sum is within 2^-45
    // of the estimates' true sum (at most 256 roundings of 2^-53 each); the exact path's
    // extended-precision roundings of the sum, the scale, the product and the +1 add 2^-62,
    // this function's of the scale and product 2^-52. With spreads under MaximumSpread, every
    // exact frequency before its rounding thus lies within 1.01 (cell + sum spread + 2^-44) of
    // scale x estimate + 1, relatively, plus 2^-28 absolutely for the shares under ShareFloor
    // and the roundings of the bounds below.
    const double total = SumOfLanes(sum);
    const double sumSpread = SumOfLanes(weightedSpread) / total * (1 + 0x1p-40) + 0x1p-44;
    return DecideFrequencies<W>(predictor, estimate, predictor.Tables.AllGroups, padded / PadTo,
                                FreqScale / total, spread, 0.0, sumSpread);
}

// The frequencies from estimated shares, when every one of them is decided; false otherwise.
// Each cell's exact cost lies in [low, high] (the same array twice when the costs are exact);
// the estimate is the share of the low end, against the lowest low end. The cells that pad
// the alphabet to a multiple of PadTo have been given a cost far above the lowest: each adds
// nothing to the sum and gets a frequency of exactly 1, which the total leaves out.
template <int W>
OSTR_ALWAYS_INLINE bool EstimateWith(Predictor& predictor, const double* low, const double* high,
                                     double lowest, uint32_t padded) {
    using V = typename Lanes<W>::Double;
    using M = typename Lanes<W>::Mask;
    double* const estimate = predictor.Quantiser.Share;
    double* const spread = predictor.Quantiser.Spread;
    predictor.Quantiser.CopiedSharesUnit = false;
    V sum{}, weightedSpread{}, widest{};
    for (uint32_t i = 0; i < padded; i += W) {
        const V lowCost = Load<V>(low + i);
        const V x = lowest - lowCost;
        const M inRange = x >= ShareFloor;
        const V value = (V)((M)EstimateExp2<W>(x > ShareFloor ? x : V{} + ShareFloor) & inRange);
        const V cellSpread = ShareError + (Load<V>(high + i) - lowCost) * Ln2Above;
        __builtin_memcpy(estimate + i, &value, sizeof value);
        __builtin_memcpy(spread + i, &cellSpread, sizeof cellSpread);
        sum += value;
        weightedSpread += value * cellSpread;
        widest = cellSpread > widest ? cellSpread : widest;
    }
    return DecideEstimates<W>(predictor, estimate, sum, weightedSpread, widest, padded);
}

// Gives the cells that pad the alphabet to a multiple of PadTo a cost far above the lowest, and
// returns the padded size.
uint32_t PadCells(const Predictor& predictor, double* low, double* high, double lowest) {
    const uint32_t alphabet = predictor.Tables.AlphabetSize;
    const uint32_t padded = (alphabet + PadTo - 1) / PadTo * PadTo;
    for (uint32_t i = alphabet; i < padded; ++i)
        low[i] = high[i] = lowest - 2 * ShareFloor;
    return padded;
}

// The likeliest symbols' tier's cells (MixSelectedCostBounds): every cell it did not choose
// lies at -gain - OtherWidth, of the relative tier's gain, whose power of two that tier has
// estimated for this byte (in Share; exactly 1 in CopiedGroups, the unseen class's, whose gain
// is 0). Against the lowest low end such a cell's share is that times 2^(lowest + OtherWidth),
// one factor for all of them, and only the chosen cells' shares are worked out on their own.
// Such a product is within the relative tier's error of the share, beside 2^-43: the factor's
// 2^-46 and its exponent's rounding, the product's rounding, the roundings of the gain's two
// sums and of the low end, and the exact path's own of its difference and share, which
// ShareError covers in EstimateWith (every exponent here lies within 64 of 0); beyond 64 either
// way (which no gain reaches) the cells take the full estimate.
//
// So the cells not chosen share one spread, their sum is the factor times the relative tier's
// sum less the chosen cells' part of it, and their frequencies are decided on the relative
// tier's estimates themselves, scaled by the factor, with the chosen cells' set aside; those
// few are decided on their own. The sum's roundings come to under 2^-44.5 of it (the relative
// tier's sum, the difference, the chosen cells' sums and the products), which 2^-43 covers.
template <int W>
OSTR_ALWAYS_INLINE bool EstimateSelectedWith(Predictor& predictor, MixerTables& costs,
                                             double lowest) {
    using Pair = Lanes<2>::Double;
    const double* const low = costs.Cost;
    const double* const high = costs.CostHigh;
    QuantiserTables& quantiser = predictor.Quantiser;
    const double exponent = lowest + quantiser.OtherWidth;
    if (!(std::fabs(exponent) <= 64.0)) {
        // That estimate is made in Share, over the relative tier's.
        quantiser.RelativeShares = false;
        const uint32_t padded = PadCells(predictor, costs.Cost, costs.CostHigh, lowest);
        return EstimateWith<W>(predictor, low, high, lowest, padded);
    }
    double* const relative = quantiser.Share;
    if (!quantiser.CopiedSharesUnit) {
        for (uint32_t g = 0; g < quantiser.CopiedGroupCount; ++g)
            std::fill_n(relative + quantiser.CopiedGroups[g] * PadTo, PadTo, 1.0);
        quantiser.CopiedSharesUnit = true;
    }
    const double factor = EstimateExp2<2>(Pair{exponent, exponent})[0];
    const double otherSpread =
        (RelativeShareError + 0x1p-43) + (2.0 * quantiser.OtherWidth + 0x1p-46) * Ln2Above;
    // The chosen cells, two at a time, as EstimateWith makes every cell; an odd count's last
    // pair takes its first symbol twice.
    const uint8_t* const chosen = costs.Touched;
    const uint32_t chosenCount = costs.TouchedCount;
    double* const estimate = quantiser.SelectedShare;
    double* const spread = quantiser.Spread;
    for (uint32_t j = 0; j < chosenCount; j += 2) {
        const uint32_t a = chosen[j], b = chosen[j + 1 < chosenCount ? j + 1 : j];
        const Pair lowCost = {low[a], low[b]};
        const Pair x = lowest - lowCost;
        const Pair value =
            (Pair)((Lanes<2>::Mask)EstimateExp2<2>(x > ShareFloor ? x : Pair{} + ShareFloor) &
                   (Lanes<2>::Mask)(x >= ShareFloor));
        const Pair cellSpread = ShareError + (Pair{high[a], high[b]} - lowCost) * Ln2Above;
        estimate[j] = value[0];
        spread[j] = cellSpread[0];
        if (j + 1 < chosenCount) {
            estimate[j + 1] = value[1];
            spread[j + 1] = cellSpread[1];
        }
    }
    double chosenRelative = 0.0, chosenSum = 0.0, chosenWeighted = 0.0, widest = otherSpread;
    for (uint32_t j = 0; j < chosenCount; ++j) {
        chosenRelative += relative[chosen[j]];
        chosenSum += estimate[j];
        chosenWeighted += estimate[j] * spread[j];
        widest = std::max(widest, spread[j]);
    }
    if (!(widest <= MaximumSpread)) return false;
    const double others = std::max(factor * (quantiser.RelativeSum - chosenRelative), 0.0);
    const double total = others + chosenSum;
    const double sumSpread =
        (others * otherSpread + chosenWeighted) / total * (1 + 0x1p-40) + 0x1p-43;
    const double scale = FreqScale / total;
    // The chosen cells' own shares stand aside, as 0, while the others are decided.
    double kept[FullAlphabetSize];
    for (uint32_t j = 0; j < chosenCount; ++j) {
        kept[j] = relative[chosen[j]];
        relative[chosen[j]] = 0.0;
    }
    // As in the relative tier, only its groups of cells are decided where the others are all
    // the unseen class's, and take ClassGroup's frequencies, unless a chosen cell lies there.
    const uint32_t copied = quantiser.CopiedGroupCount;
    bool classChosen = false;
    for (uint32_t j = 0; j < chosenCount && copied != 0; ++j)
        classChosen |= chosen[j] / PadTo == quantiser.ClassGroup;
    const bool grouped = copied != 0 && !classChosen;
    const uint32_t alphabet = predictor.Tables.AlphabetSize;
    const uint32_t padded = alphabet + PaddingCells(alphabet);
    const uint8_t* const groups = grouped ? quantiser.EstimateGroups : predictor.Tables.AllGroups;
    const uint32_t groupCount = grouped ? quantiser.EstimateGroupCount : padded / PadTo;
    bool decided;
#if OSTR_NUMERIC_X86
    if (predictor.Tables.UseFma)
        decided = DecideSharesFused(predictor, groups, groupCount, scale * factor, otherSpread,
                                    sumSpread);
    else
#endif
        decided = DecideFrequencies<W>(predictor, relative, groups, groupCount, scale * factor,
                                       nullptr, otherSpread, sumSpread);
    for (uint32_t j = 0; j < chosenCount; ++j)
        relative[chosen[j]] = kept[j];
    if (decided && grouped) CopyClassFrequencies(predictor);
    // Each chosen cell as DecideFrequencies decides one, in place of the frequency counted for
    // it: 1, or ClassGroup's in a copied group.
    for (uint32_t j = 0; j < chosenCount; ++j) {
        const double value = scale * estimate[j];
        const double margin = CellMargin(value, spread[j], sumSpread);
        const double lowFreq = (value - margin) + (1.0 - 0x1p-28 + 0.5);
        const double highFreq = (value + margin) + (1.0 + 0x1p-28 + 0.5);
        const uint32_t freq = static_cast<uint32_t>(lowFreq);
        decided &= static_cast<uint32_t>(highFreq) == freq && lowFreq != static_cast<double>(freq);
        quantiser.Total += freq - quantiser.FreqTable[chosen[j]];
        quantiser.FreqTable[chosen[j]] = freq;
    }
    if (decided) return true;
    // Which way it failed tells the next tier whether to try (see PredictFrequencies).
    for (uint32_t j = 0; j < chosenCount; ++j) {
        const double value = scale * estimate[j];
        const double ownMargin = value * spread[j] * MarginFactor;
        if (std::floor(value - ownMargin + 1.5) != std::floor(value + ownMargin + 1.5)) {
            quantiser.ChosenUndecided = true;
            break;
        }
    }
    return false;
}

bool EstimateSse2(Predictor& predictor, const double* low, const double* high, double lowest,
                  uint32_t padded) {
    return EstimateWith<2>(predictor, low, high, lowest, padded);
}

OSTR_TARGET_AVX2 bool EstimateAvx2(Predictor& predictor, const double* low, const double* high,
                                   double lowest, uint32_t padded) {
    return EstimateWith<4>(predictor, low, high, lowest, padded);
}

bool EstimateSelectedSse2(Predictor& predictor, MixerTables& costs, double lowest) {
    return EstimateSelectedWith<2>(predictor, costs, lowest);
}

OSTR_TARGET_AVX2 bool EstimateSelectedAvx2(Predictor& predictor, MixerTables& costs,
                                           double lowest) {
    return EstimateSelectedWith<4>(predictor, costs, lowest);
}

bool EstimateFrequencies(Predictor& predictor, double* low, double* high) {
    const double lowest = LowestOf(low, predictor.Tables.AlphabetSize);
    const uint32_t padded = PadCells(predictor, low, high, lowest);
    return predictor.Tables.UseAvx2 ? EstimateAvx2(predictor, low, high, lowest, padded)
                                    : EstimateSse2(predictor, low, high, lowest, padded);
}

// EstimateFrequencies for MixSelectedCostBounds' cells, from the relative tier's estimates
// where it has made them for this byte.
bool EstimateSelectedFrequencies(Predictor& predictor, MixerTables& costs) {
    predictor.Quantiser.ChosenUndecided = false;
    if (!predictor.Quantiser.RelativeShares)
        return EstimateFrequencies(predictor, costs.Cost, costs.CostHigh);
    // The lowest low end is a chosen cell's: every other cell's gain lies SelectedGainRange
    // below the largest, far beyond the widths. (Any other would do as well; the frequencies
    // do not depend on it.)
    double lowest = CostCeiling;
    for (uint32_t j = 0; j < costs.TouchedCount; ++j)
        lowest = std::min(lowest, costs.Cost[costs.Touched[j]]);
    if (costs.TouchedCount == 0) lowest = LowestOf(costs.Cost, predictor.Tables.AlphabetSize);
    return predictor.Tables.UseAvx2 ? EstimateSelectedAvx2(predictor, costs, lowest)
                                    : EstimateSelectedSse2(predictor, costs, lowest);
}

bool EstimateRelativeSse2(Predictor& predictor, double cellSpread) {
    return EstimateRelativeWith<2>(predictor, cellSpread);
}

OSTR_TARGET_AVX2 bool EstimateRelativeAvx2(Predictor& predictor, double cellSpread) {
    return EstimateRelativeWith<4>(predictor, cellSpread);
}

// Picks the groups of cells the relative tier works out. Every byte a context has as a child
// has been coded, and every byte coded so far is the root's child unless the budget ran out
// at the time: so while the root has as many children as bytes have been seen, every other
// symbol's gain is exactly 0, and of the groups of cells all such symbols, one is worked out
// for all. Otherwise every group is.
void ChooseEstimateGroups(Predictor& predictor, uint32_t padded) {
    const bool classKnown = predictor.Relative.SeenCount == predictor.Relative.RootKnown;
    const uint32_t key = classKnown ? predictor.Relative.RootKnown : ~0u;
    if (key == predictor.Quantiser.GroupsMadeFor) return;
    predictor.Quantiser.GroupsMadeFor = key;
    predictor.Quantiser.CopiedSharesUnit = false;
    predictor.Quantiser.EstimateGroupCount = 0;
    predictor.Quantiser.CopiedGroupCount = 0;
    bool haveClassGroup = false;
    for (uint32_t g = 0; g < padded / PadTo; ++g) {
        bool allClass = classKnown;
        for (uint32_t i = g * PadTo; i < (g + 1) * PadTo; ++i)
            allClass &= i < predictor.Tables.AlphabetSize &&
                        predictor.Relative.RootPosition[i] == NoListPosition;
        if (allClass && haveClassGroup) {
            predictor.Quantiser.CopiedGroups[predictor.Quantiser.CopiedGroupCount++] =
                static_cast<uint8_t>(g);
            continue;
        }
        if (allClass) {
            haveClassGroup = true;
            predictor.Quantiser.ClassGroup = g;
        }
        predictor.Quantiser.EstimateGroups[predictor.Quantiser.EstimateGroupCount++] =
            static_cast<uint8_t>(g);
    }
}

// A cost known within a width either way is off its centre's share by 2^(+-width): relatively
// under width x Ln2Above while the spread stays under MaximumSpread.
bool EstimateRelativeFrequencies(Predictor& predictor) {
    const uint32_t alphabet = predictor.Tables.AlphabetSize;
    const double cellSpread = RelativeShareError + predictor.Relative.GainWidth * Ln2Above;
    predictor.Quantiser.RelativeShares = cellSpread <= MaximumSpread;
    if (!predictor.Quantiser.RelativeShares) return false;
    const uint32_t padded = (alphabet + PadTo - 1) / PadTo * PadTo;
    ChooseEstimateGroups(predictor, padded);
    if (predictor.Tables.UseFma) return EstimateRelativeFused(predictor, cellSpread);
    return predictor.Tables.UseAvx2 ? EstimateRelativeAvx2(predictor, cellSpread)
                                    : EstimateRelativeSse2(predictor, cellSpread);
}

// 2^(lowest - cost), with the difference stored first.
double ShareOf(double lowest, double cost) {
    return StoredExp2(Stored(Extended(lowest) - cost));
}

} // namespace

void QuantiseFrequenciesExactly(const MixerTables& costs, uint32_t alphabet, double lowest,
                                QuantiserTables& out) {
    const double* const cost = costs.Cost;
    double* const share = out.Share;
    out.CopiedSharesUnit = false;
    // A share and a frequency depend on nothing but the cell's cost, so the cost that the mixer
    // gave a whole class of symbols (ClassCost) is turned into a share and a frequency once.
    const double classCost = costs.ClassCost;
    const double classShare = ShareOf(lowest, classCost);
    // Touched symbols that only the lower orders know (rare bytes with equal counts) often
    // share a cost too: the last few distinct costs are remembered.
    double recentCost[4] = {classCost, classCost, classCost, classCost};
    double recentShare[4] = {classShare, classShare, classShare, classShare};
    uint32_t recentNext = 0;
    Extended sum = Extended(0.0);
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
    const Extended scale = sum > Extended(0.0) ? FreqScale / sum : Extended(0.0);

    // Every frequency is at least 1 and they add up to at most 2^22 + AlphabetSize plus the
    // rounding of each cell: with total < 2^23 and Range >= 2^24 before a symbol, every cell
    // still spans at least 2 units of Range, so the coder's interval never becomes empty.
    const uint32_t classFreq =
        static_cast<uint32_t>(RoundToInt32(scale * classShare + Extended(1.0)));
    uint32_t total = 0;
    for (uint32_t i = 0; i < alphabet; ++i) {
        const uint32_t freq =
            cost[i] == classCost
                ? classFreq
                : static_cast<uint32_t>(RoundToInt32(scale * share[i] + Extended(1.0)));
        out.FreqTable[i] = freq;
        total += freq;
    }
    out.Total = total;
}

double LowestCost(const MixerTables& costs, uint32_t alphabetSize) {
    return LowestOf(costs.Cost, alphabetSize);
}

void QuantiseFrequencies(Predictor& predictor) {
    MixerTables& costs = predictor.Mixer;
    const uint32_t alphabet = predictor.Tables.AlphabetSize;
    // The estimate pads the table beyond the alphabet.
    if (!EstimateFrequencies(predictor, costs.Cost, costs.Cost))
        QuantiseFrequenciesExactly(costs, alphabet, LowestCost(costs, alphabet),
                                   predictor.Quantiser);
}

void PredictFrequencies(Predictor& predictor, Model& model) {
    MixRelativeCosts(predictor, model);
    if (EstimateRelativeFrequencies(predictor)) {
        ++predictor.Counts.Relative;
        return;
    }
    bool chosenUndecided = false;
    if (MixSelectedCostBounds(predictor, model, predictor.Mixer)) {
        if (EstimateSelectedFrequencies(predictor, predictor.Mixer)) {
            ++predictor.Counts.Selected;
            return;
        }
        chosenUndecided = predictor.Quantiser.ChosenUndecided;
        // A chosen cell too close to call on its own is most often held by the roundings of
        // the orders above order 1, where their running costs are large too: the likeliest
        // symbols are then worked out through those as well.
        if (chosenUndecided && predictor.Relative.FineFrom > SeededFrom &&
            MixSelectedCostBounds(predictor, model, predictor.Mixer, true) &&
            EstimateSelectedFrequencies(predictor, predictor.Mixer)) {
            ++predictor.Counts.Selected;
            return;
        }
    }
    // The seeded enclosures give the likeliest symbols the same cells as the tier before them
    // (the same seed, the same chains through orders 1 and 0): where one of those was too close
    // to call on its own spread, whatever the other cells' part of the sum, they nearly always
    // fail too. Where the roundings above order 1 are large too, they start from FineFrom.
    const bool fine = predictor.Relative.FineFrom > SeededFrom;
    if (!chosenUndecided && MixSeededCostBounds(predictor, model, predictor.Mixer, fine) &&
        EstimateFrequencies(predictor, predictor.Mixer.Cost, predictor.Mixer.CostHigh)) {
        ++predictor.Counts.Seeded;
        return;
    }
    MixCostBounds(predictor, model, predictor.Mixer);
    if (EstimateFrequencies(predictor, predictor.Mixer.Cost, predictor.Mixer.CostHigh)) {
        ++predictor.Counts.Enclosed;
        return;
    }
    ++predictor.Counts.Exact;
    MixCosts(predictor, model, predictor.Mixer);
    QuantiseFrequencies(predictor);
}

} // namespace ostr
