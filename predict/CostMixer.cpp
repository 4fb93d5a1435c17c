// The cost mixer: every active context's estimate, mixed in the log domain from the highest
// order down. It changes no node; the running costs it reads are kept by StatisticsUpdate.
//
// It works on enclosures: two doubles per symbol between which the cost lies. Every step of
// the mixture is monotone (the cost grows with the cost from above and falls with the
// logarithm, and rounding to extended or double precision never reverses an order), so the
// mixture's own operations, run once on the low ends of their inputs and once on the high
// ends, enclose its result. With exact logarithms both ends are the exact cost (MixCosts).
// With logarithms from a table of log2(count + bias) and log2(n + bias) and a bound on their
// error (MixCostBounds), the ends stay within about 2^-44 bits of each other, far below what
// could move a frequency, which is what the quantiser checks.
//
// Every symbol that is no child of the contexts processed so far has the same cost, so that
// class is computed once per order; only the children seen so far get cells of their own.
// Each cell still goes through exactly the operations a full pass over the table would apply.
#include <algorithm>
#include <cassert>
#include <cmath>

#include "model/Numeric.h"
#include "predict/Predict.h"
#include "predict/ShareEstimates.h"

namespace ostr {

namespace {

// The stored log2 of the stored quotient (count + CountBias) / (n + TotalBias) differs from
// countTerm - totalTerm by at most 2^-53 (3 (|countTerm| + |totalTerm|) + 4.4): both terms'
// errors, the quotient's rounding (2^-52.5 in the logarithm), the difference's rounding and
// the logarithm's own. The margin is 4/3 of that, which also covers the rounding of the
// enclosure's two ends.
inline void Log2Bounds(double countTerm, double totalTerm, double& low, double& high) {
    const double centre = countTerm - totalTerm;
    const double margin = 0x1p-51 * (std::fabs(countTerm) + std::fabs(totalTerm) + 2.0);
    low = centre - margin;
    high = centre + margin;
}

static_assert(SeededFrom <= 2, "the orders below SeededFrom have their count terms kept");

// The exact mixer's cost for the class at one order, from its cost above (unused at the top).
OSTR_ALWAYS_INLINE double ClassStep(const Extended& unseenOwn, const Extended& unseenWeighted,
                                    const Extended& complement, double above, double d, bool top) {
    return top ? Stored(unseenOwn)
               : Stored(unseenWeighted + complement * Stored(above + Extended(d)));
}

// What every cell's step at order k below the top takes from the order's context: its weight
// and complement, its carried cost less the MixCost of the order above (`d`), its own cost, and
// the count-0 estimate's own and weighted terms, exact: one logarithm per order.
struct OrderStep {
    int32_t N;
    double W;
    Extended Complement;
    double D;
    Extended Own;
    Extended UnseenOwn;
    Extended UnseenWeighted;
};

OSTR_ALWAYS_INLINE OrderStep StepAt(Predictor& predictor, const TreeNode& node, uint32_t k,
                                    double upperMix) {
    OrderStep step;
    step.N = static_cast<int32_t>(Count(node)) - 1;
    step.W = WeightOf(k);
    step.Complement = ExtendedComplement(k);
    step.D = Stored(Extended(node.UpperCost) - upperMix);
    step.Own = node.OwnCost;
    const double unseenLog2 =
        k == 0 ? RootUnseenLog2(predictor, step.N) : CountLog2(predictor, 0, step.N);
    step.UnseenOwn = step.Own - unseenLog2;
    step.UnseenWeighted = step.UnseenOwn * step.W;
    return step;
}

// The class's exact cost at order `from`: the exact mixer's chain for it alone, from the top.
double ExactClassFrom(Predictor& predictor, const Model& model, uint32_t from) {
    const uint32_t orders = model.ActiveOrders;
    double classCost = 0.0, upperMix = 0.0;
    for (uint32_t k = orders; k-- > from;) {
        const TreeNode& node = *model.ContextTable[k];
        const int32_t n = static_cast<int32_t>(Count(node)) - 1;
        const Extended unseenOwn = Extended(node.OwnCost) - CountLog2(predictor, 0, n);
        classCost = ClassStep(unseenOwn, unseenOwn * WeightOf(k), ExtendedComplement(k), classCost,
                              Stored(Extended(node.UpperCost) - upperMix), k == orders - 1);
        upperMix = node.MixCost;
    }
    return classCost;
}

// Where the seeded enclosures start, at order `from`: every symbol with a deep gain lies within
// Spread of Class less the gain, rescaled to that order's weight, and the class is Class.
struct DeepSeed {
    double Class;
    double Spread;
    double Scale; // from the relative tier's weights to that order's
};

// Every chain of the exact mixer lies within the relative tier's bound for the orders from
// `from` up (`deepWidth`: RelativeTier::DeepWidth or FineWidth) of the mixture without roundings
// there, the class's too. So a symbol lies within that of the mixture's class less its gain,
// and, with the class's exact cost, within twice the bound of it less its gain. The rest covers
// the roundings of the seeds' ends and centres and of the gains' rescaling.
void MakeDeepSeed(Predictor& predictor, const Model& model, uint32_t from, double deepWidth,
                  DeepSeed& seed) {
    seed.Class = ExactClassFrom(predictor, model, from);
    seed.Spread = 2.0 * deepWidth + (std::fabs(seed.Class) + 64.0) * 0x1p-50;
    seed.Scale = 1.0 / predictor.Tables.WeightLeft[from];
}

// The enclosure at the seed's order of a symbol with the deep gain `deepGain`.
OSTR_ALWAYS_INLINE void SeedEnclosure(const DeepSeed& seed, double deepGain, double& low,
                                      double& high) {
    const double centre = seed.Class - deepGain * seed.Scale;
    low = centre - seed.Spread;
    high = centre + seed.Spread;
}

// The symbols with a deep gain get their enclosures at the seed's order, from their gains
// there (by symbol), and the class its own.
void SeedDeepEnclosures(const Predictor& predictor, MixerTables& costs, const DeepSeed& seed,
                        const double* gains, uint32_t& touchedCount, double& classLow,
                        double& classHigh) {
    const RelativeTier& relative = predictor.Relative;
    classLow = classHigh = seed.Class;
    for (uint32_t j = 0; j < relative.DeepCount; ++j) {
        const uint32_t s = relative.DeepSymbols[j];
        SeedEnclosure(seed, gains[s], costs.Cost[s], costs.CostHigh[s]);
        costs.IsTouched[s] = true;
        costs.Touched[touchedCount++] = static_cast<uint8_t>(s);
    }
}

// Gives every cell the class's enclosure, two cells to a store.
void FillClass(double* low, double* high, uint32_t alphabet, double classLow, double classHigh) {
    using Pair = Lanes<2>::Double;
    const Pair lows = {classLow, classLow}, highs = {classHigh, classHigh};
    uint32_t i = 0;
    for (; i + 2 <= alphabet; i += 2) {
        __builtin_memcpy(low + i, &lows, sizeof lows);
        __builtin_memcpy(high + i, &highs, sizeof highs);
    }
    for (; i < alphabet; ++i) {
        low[i] = classLow;
        high[i] = classHigh;
    }
}

// With `from` above 0, the orders from `from` up are not visited: their part, the class's and
// every child's, is the relative tier's, put in at `from` (SeedDeepEnclosures, from `gains`).
void MixEnclosures(Predictor& predictor, Model& model, MixerTables& costs, bool exact,
                   uint32_t from = 0, const DeepSeed* seed = nullptr,
                   const double* gains = nullptr) {
    double* const low = costs.Cost;
    double* const high = costs.CostHigh;
    double* const prevLow = costs.PrevCost;
    double* const prevHigh = costs.PrevCostHigh;
    uint8_t* const touched = costs.Touched;
    bool* const isTouched = costs.IsTouched;
    // Most of the alphabet is touched by the time a byte's mixing ends: clearing every flag at
    // once is quicker than the touched ones one by one.
    std::fill_n(isTouched, FullAlphabetSize, false);
    uint32_t touchedCount = 0;
    // The class's cost lies in [classLow, classHigh]; the two are one value but where seeded.
    double classLow = 0.0, classHigh = 0.0;

    const uint32_t orders = model.ActiveOrders;
    const uint32_t alphabet = predictor.Tables.AlphabetSize;
    bool filled = false;
    GatherChildren(predictor, model, from > 0 ? from : orders);
    double upperMix = 0.0; // the MixCost of the order just processed
    uint32_t k = orders;
    if (from > 0) {
        SeedDeepEnclosures(predictor, costs, *seed, gains, touchedCount, classLow, classHigh);
        upperMix = model.ContextTable[from]->MixCost;
        k = from;
    }
    while (k-- > 0) {
        const TreeNode& node = *model.ContextTable[k];
        const bool top = k == orders - 1;
        // The class and the count-0 estimate are exact: one logarithm per order.
        const OrderStep step = StepAt(predictor, node, k, upperMix);
        const int32_t n = step.N;
        const double w = step.W;
        const Extended complement = step.Complement;
        const double d = step.D;
        const Extended own = step.Own;
        const Extended unseenOwn = step.UnseenOwn;
        const Extended unseenWeighted = step.UnseenWeighted;
        const double previousLow = classLow, previousHigh = classHigh;
        assert(!top || touchedCount == 0); // the top order is the first one processed
        classLow = ClassStep(unseenOwn, unseenWeighted, complement, previousLow, d, top);
        classHigh = previousHigh == previousLow
                        ? classLow
                        : ClassStep(unseenOwn, unseenWeighted, complement, previousHigh, d, top);
        for (uint32_t t = 0; t < touchedCount; ++t) {
            const uint32_t s = touched[t];
            prevLow[s] = low[s];
            prevHigh[s] = high[s];
        }
        // The lowest order's class cost is every untouched cell's in the end: written over
        // all cells now, before the touched ones get theirs below, it needs no test of which.
        if (k == 0) {
            FillClass(low, high, alphabet, classLow, classHigh);
            filled = true;
        }
        const uint32_t touchedAbove = touchedCount;
        uint32_t touchedChildren = 0; // of those touched above

        const double totalTerm = exact ? 0.0 : TotalLog2Term(predictor, n);
        const uint32_t* const children = predictor.Gathered.Children[k];
        // A child touched above finds its cost from above in its own cell, any other in the
        // class's: whether it was touched follows no pattern a branch could learn.
        prevLow[AboveClassCell] = previousLow;
        prevHigh[AboveClassCell] = previousHigh;
        // First what each child's two chains start from (its cell, its cost from above, its
        // logarithm's ends), then the chains, in a loop of extended-precision operations alone
        // that reads them from memory: mixed in one loop, the values crossing between the two
        // register files and the x87's few registers keep its iterations from overlapping.
        const uint32_t childCount = predictor.Gathered.ChildCount[k];
        uint8_t cells[FullAlphabetSize];
        double aboveLows[FullAlphabetSize], aboveHighs[FullAlphabetSize];
        double log2Lows[FullAlphabetSize], log2Highs[FullAlphabetSize];
        for (uint32_t j = 0; j < childCount; ++j) {
            const uint32_t symCount = children[j];
            const uint32_t s = SymOf(symCount);
            const bool wasTouched = isTouched[s];
            const uint32_t aboveCell = wasTouched ? s : AboveClassCell;
            cells[j] = static_cast<uint8_t>(s);
            aboveLows[j] = prevLow[aboveCell];
            aboveHighs[j] = prevHigh[aboveCell];
            isTouched[s] = true;
            touched[touchedCount] = static_cast<uint8_t>(s);
            touchedCount += wasTouched ? 0 : 1;
            touchedChildren += wasTouched ? 1 : 0;
            const uint32_t count = CountOf(symCount);
            if (exact) {
                log2Lows[j] = log2Highs[j] = k == 0 ? UncachedCountLog2(predictor.Tables, count, n)
                                                    : CountLog2(predictor, count, n);
            } else {
                // Seeded, the root's and the order-1 context's count terms are kept by symbol.
                const double countTerm = from > 0 && k < SeededFrom
                                             ? predictor.Relative.KeptCountLog2[k][s]
                                             : CountLog2Term(predictor, count);
                Log2Bounds(countTerm, totalTerm, log2Lows[j], log2Highs[j]);
            }
        }
        // The low cost takes the high logarithm, and the other way round. Both ends are worked
        // out even where they are one value: whether they are follows no pattern a branch
        // could learn, and the x87 has room for the second.
        if (top) {
            for (uint32_t j = 0; j < childCount; ++j) {
                low[cells[j]] = Stored(own - log2Highs[j]);
                high[cells[j]] = Stored(own - log2Lows[j]);
            }
        } else {
            for (uint32_t j = 0; j < childCount; ++j) {
                const Extended eLow =
                    (own - log2Highs[j]) * w + complement * Stored(Extended(aboveLows[j]) + d);
                const Extended eHigh =
                    (own - log2Lows[j]) * w + complement * Stored(Extended(aboveHighs[j]) + d);
                low[cells[j]] = Stored(eLow);
                high[cells[j]] = Stored(eHigh);
            }
        }
        // Every child of a context is also a child of its suffix, the context one order below,
        // unless the trie's budget ran out between the two: so nearly always every symbol
        // touched above is a child here, and has just been given its cost. Any other takes the
        // count-0 estimate here, from its cost above.
        if (touchedChildren != touchedAbove) {
            bool isChild[FullAlphabetSize] = {};
            for (uint32_t j = 0; j < childCount; ++j)
                isChild[cells[j]] = true;
            for (uint32_t t = 0; t < touchedAbove; ++t) {
                const uint32_t s = touched[t];
                if (isChild[s]) continue;
                low[s] = ClassStep(unseenOwn, unseenWeighted, complement, prevLow[s], d, false);
                high[s] = ClassStep(unseenOwn, unseenWeighted, complement, prevHigh[s], d, false);
            }
        }
        upperMix = node.MixCost;
    }

    if (!filled) FillClass(low, high, alphabet, classLow, classHigh); // no order active
    // The quantiser takes ClassCost only as a cost that many cells share.
    costs.ClassCost = classLow;
    costs.TouchedCount = touchedCount;
}

} // namespace

void MixCosts(Predictor& predictor, Model& model, MixerTables& costs) {
    MixEnclosures(predictor, model, costs, true);
}

void MixCostBounds(Predictor& predictor, Model& model, MixerTables& costs) {
    MixEnclosures(predictor, model, costs, false);
}

bool MixSeededCostBounds(Predictor& predictor, Model& model, MixerTables& costs, bool fine) {
    const RelativeTier& relative = predictor.Relative;
    const uint32_t from = fine ? relative.FineFrom : SeededFrom;
    if (model.ActiveOrders <= SeededFrom || from < SeededFrom) return false;
    // From `from` up, the gains are DeepGain less the terms of the orders below, made as the
    // relative tier made them (see MixSelectedCostBounds). Every child of those orders has a
    // deep gain.
    double fromGains[FullAlphabetSize];
    for (uint32_t j = 0; j < relative.DeepCount; ++j)
        fromGains[relative.DeepSymbols[j]] = relative.DeepGain[relative.DeepSymbols[j]];
    for (uint32_t k = SeededFrom; k < from; ++k) {
        const uint32_t* const children = predictor.Gathered.Children[k];
        const double weight = predictor.Tables.OrderWeightOf[k];
        for (uint32_t c = 0; c < predictor.Gathered.ChildCount[k]; ++c)
            fromGains[SymOf(children[c])] -=
                weight * CountGainTerm(predictor, CountOf(children[c]));
    }
    DeepSeed seed;
    MakeDeepSeed(predictor, model, from, fine ? relative.FineWidth : relative.DeepWidth, seed);
    MixEnclosures(predictor, model, costs, false, from, &seed, fromGains);
    return true;
}

// A bit for each lane of a comparison that holds.
static OSTR_ALWAYS_INLINE uint32_t PassingLanes(Lanes<2>::Mask passed) {
#if OSTR_NUMERIC_X86
    return static_cast<uint32_t>(
        __builtin_ia32_movmskpd(reinterpret_cast<Lanes<2>::Double>(passed)));
#else
    return static_cast<uint32_t>(passed[0] & 1) | static_cast<uint32_t>(passed[1] & 2);
#endif
}

bool MixSelectedCostBounds(Predictor& predictor, Model& model, MixerTables& costs, bool fine) {
    using share_estimates::PadTo;
    static_assert(SeededFrom == 2, "the selected symbols' chains run through orders 1 and 0");
    const RelativeTier& relative = predictor.Relative;
    const uint32_t from = fine ? relative.FineFrom : SeededFrom;
    if (model.ActiveOrders <= SeededFrom || from < SeededFrom) return false;
    double* const low = costs.Cost;
    double* const high = costs.CostHigh;
    uint8_t* const chosen = costs.Touched;
    if (!fine) {
        // Every cell less the class's exact cost: the class's chain is within GainWidth of the
        // mixture without roundings, as every symbol's is of that less its gain, so every
        // symbol lies within twice GainWidth of its gain below the class; those ends'
        // roundings are under 2^-47. Every cell gets that first, two at a time (one past an
        // odd alphabet lands in the quantiser's padding, which it fills itself); the chosen
        // ones get closer ones below.
        using Pair = Lanes<2>::Double;
        const uint32_t alphabet = predictor.Tables.AlphabetSize;
        const double width = 2.0 * relative.GainWidth * (1 + 0x1p-40) + 0x1p-46;
        double gains[FullAlphabetSize];
        Pair topGains = {};
        const auto makeCells = [&](uint32_t i) __attribute__((always_inline)) {
            Pair root, order1, deep;
            __builtin_memcpy(&root, relative.KeptTerms[0] + i, sizeof root);
            __builtin_memcpy(&order1, relative.KeptTerms[1] + i, sizeof order1);
            __builtin_memcpy(&deep, relative.DeepGain + i, sizeof deep);
            const Pair gain = root + order1 + deep;
            const Pair lowEnd = -gain - width, highEnd = -gain + width;
            __builtin_memcpy(gains + i, &gain, sizeof gain);
            __builtin_memcpy(low + i, &lowEnd, sizeof lowEnd);
            __builtin_memcpy(high + i, &highEnd, sizeof highEnd);
            topGains = gain > topGains ? gain : topGains;
        };
        // Where the relative tier copied groups of cells, every cell of those is the unseen
        // class's, with a gain of 0 and the same ends: only the tier's own groups are added up.
        const QuantiserTables& quantiser = predictor.Quantiser;
        const bool grouped = quantiser.RelativeShares && quantiser.CopiedGroupCount != 0;
        if (grouped) {
            for (uint32_t g = 0; g < quantiser.EstimateGroupCount; ++g) {
                makeCells(quantiser.EstimateGroups[g] * PadTo);
                makeCells(quantiser.EstimateGroups[g] * PadTo + 2);
            }
            for (uint32_t g = 0; g < quantiser.CopiedGroupCount; ++g) {
                std::fill_n(low + quantiser.CopiedGroups[g] * PadTo, PadTo, -width);
                std::fill_n(high + quantiser.CopiedGroups[g] * PadTo, PadTo, width);
            }
        } else {
            for (uint32_t i = 0; i < alphabet; i += 2)
                makeCells(i);
        }
        // Which symbols pass follows no pattern: the cells are tested without a branch, a bit
        // each, and the few that pass are listed from the bits. The copied cells pass only
        // where a gain of 0 does, all of them.
        const double threshold = std::max(topGains[0], topGains[1]) - SelectedGainRange;
        const Pair thresholds = {threshold, threshold};
        const auto passing = [&](uint32_t i) __attribute__((always_inline)) {
            Pair pair;
            __builtin_memcpy(&pair, gains + i, sizeof pair);
            return static_cast<uint64_t>(PassingLanes(pair >= thresholds));
        };
        uint64_t bits[FullAlphabetSize / 64] = {};
        if (grouped) {
            for (uint32_t g = 0; g < quantiser.EstimateGroupCount; ++g) {
                const uint32_t i = quantiser.EstimateGroups[g] * PadTo;
                bits[i / 64] |= (passing(i) | passing(i + 2) << 2) << i % 64;
            }
            if (threshold <= 0.0)
                for (uint32_t g = 0; g < quantiser.CopiedGroupCount; ++g) {
                    const uint32_t i = quantiser.CopiedGroups[g] * PadTo;
                    bits[i / 64] |= uint64_t{0xF} << i % 64;
                }
        } else {
            for (uint32_t i = 0; i < alphabet; i += 2)
                bits[i / 64] |= passing(i) << i % 64;
        }
        uint32_t count = 0;
        for (uint32_t base = 0; base < alphabet; base += 64) {
            uint64_t word = bits[base / 64];
            // the cells past the alphabet, in its last pair or group
            if (alphabet - base < 64) word &= (uint64_t{1} << (alphabet - base)) - 1;
            for (; word != 0; word &= word - 1)
                chosen[count++] = static_cast<uint8_t>(base + __builtin_ctzll(word));
        }
        costs.TouchedCount = count;
        predictor.Quantiser.OtherWidth = width;
    }
    const uint32_t chosenCount = costs.TouchedCount;

    // The chosen symbols' counts at the orders from SeededFrom to `from`, and their gains from
    // `from` up: DeepGain less the terms of the orders below, made as the relative tier made
    // them. Every child's count is at least 1, so 0 marks a symbol that is none.
    uint32_t countsAt[FineFromLimit][FullAlphabetSize + 1];
    double fromGains[FullAlphabetSize + 1];
    for (uint32_t j = 0; j < chosenCount; ++j)
        fromGains[j] = relative.DeepGain[chosen[j]];
    for (uint32_t k = SeededFrom; k < from; ++k) {
        uint32_t bySymbol[FullAlphabetSize];
        for (uint32_t j = 0; j < chosenCount; ++j)
            bySymbol[chosen[j]] = 0;
        const uint32_t* const children = predictor.Gathered.Children[k];
        for (uint32_t c = 0; c < predictor.Gathered.ChildCount[k]; ++c)
            bySymbol[SymOf(children[c])] = CountOf(children[c]);
        const double weight = predictor.Tables.OrderWeightOf[k];
        for (uint32_t j = 0; j < chosenCount; ++j) {
            const uint32_t count = bySymbol[chosen[j]];
            countsAt[k][j] = count;
            if (count != 0) fromGains[j] -= weight * CountGainTerm(predictor, count);
        }
    }

    // At `from`, as in SeedDeepEnclosures: a symbol with a deep gain within the seed's spread
    // of the class less that gain, rescaled, and any other at the class's exact cost.
    DeepSeed seed;
    MakeDeepSeed(predictor, model, from, fine ? relative.FineWidth : relative.DeepWidth, seed);
    double lows[FullAlphabetSize], highs[FullAlphabetSize];
    for (uint32_t j = 0; j < chosenCount; ++j) {
        double seededLow, seededHigh;
        SeedEnclosure(seed, fromGains[j], seededLow, seededHigh);
        lows[j] = fromGains[j] != 0.0 ? seededLow : seed.Class;
        highs[j] = fromGains[j] != 0.0 ? seededHigh : seed.Class;
    }
    // Then the orders below as MixEnclosures takes them, the children by their count terms
    // (kept for orders 1 and 0), every other symbol with the count-0 estimate, and the class
    // alike.
    double classCost = seed.Class;
    double upperMix = model.ContextTable[from]->MixCost;
    const auto step = [&](const OrderStep& order, uint32_t j, bool child, double log2Low,
                          double log2High) {
        if (!child) {
            lows[j] = ClassStep(order.UnseenOwn, order.UnseenWeighted, order.Complement, lows[j],
                                order.D, false);
            highs[j] = ClassStep(order.UnseenOwn, order.UnseenWeighted, order.Complement, highs[j],
                                 order.D, false);
            return;
        }
        const Extended eLow = (order.Own - log2High) * order.W +
                              order.Complement * Stored(Extended(lows[j]) + order.D);
        const Extended eHigh = (order.Own - log2Low) * order.W +
                               order.Complement * Stored(Extended(highs[j]) + order.D);
        lows[j] = Stored(eLow);
        highs[j] = Stored(eHigh);
    };
    for (uint32_t k = from; k-- > SeededFrom;) {
        const TreeNode& node = *model.ContextTable[k];
        const OrderStep order = StepAt(predictor, node, k, upperMix);
        const double totalTerm = TotalLog2Term(predictor, order.N);
        for (uint32_t j = 0; j < chosenCount; ++j) {
            const uint32_t count = countsAt[k][j];
            double log2Low = 0.0, log2High = 0.0;
            if (count != 0)
                Log2Bounds(CountLog2Term(predictor, count), totalTerm, log2Low, log2High);
            step(order, j, count != 0, log2Low, log2High);
        }
        classCost = ClassStep(order.UnseenOwn, order.UnseenWeighted, order.Complement, classCost,
                              order.D, false);
        upperMix = node.MixCost;
    }
    const uint16_t* const positions[2] = {
        relative.RootPosition,
        &relative
             .Order1Position[static_cast<size_t>(Sym(*model.ContextTable[1])) * FullAlphabetSize]};
    for (uint32_t k = SeededFrom; k-- > 0;) {
        const TreeNode& node = *model.ContextTable[k];
        const OrderStep order = StepAt(predictor, node, k, upperMix);
        const double totalTerm = TotalLog2Term(predictor, order.N);
        const double* const countTerms = relative.KeptCountLog2[k];
        for (uint32_t j = 0; j < chosenCount; ++j) {
            const uint32_t s = chosen[j];
            const bool child = positions[k][s] != NoListPosition;
            double log2Low = 0.0, log2High = 0.0;
            if (child) Log2Bounds(countTerms[s], totalTerm, log2Low, log2High);
            step(order, j, child, log2Low, log2High);
        }
        classCost = ClassStep(order.UnseenOwn, order.UnseenWeighted, order.Complement, classCost,
                              order.D, false);
        upperMix = node.MixCost;
    }

    // The chosen cells' differences are exact where the two costs are within a factor of 2 of
    // each other, and widened by more than their roundings otherwise.
    for (uint32_t j = 0; j < chosenCount; ++j) {
        const double lowDifference = lows[j] - classCost;
        const double highDifference = highs[j] - classCost;
        low[chosen[j]] = lowDifference - std::fabs(lowDifference) * 0x1p-51;
        high[chosen[j]] = highDifference + std::fabs(highDifference) * 0x1p-51;
    }
    costs.ClassCost = 0.0;
    return true;
}

} // namespace ostr
