// The quickest form of the mixer: costs relative to the class of symbols no context has seen,
// from the mixture's linear structure, with a bound on everything the exact mixer rounds.
//
// Without rounding, the mixture is linear: order k's estimate enters the final cost with the
// weight W_k = w_k (1 - w_0) ... (1 - w_{k-1}) (the top order with the whole remaining weight),
// and the running costs and carried terms of the nodes are the same for every symbol. So the
// final cost of a symbol is that of the unseen class less, for every context having it as a
// child, W_k (log2 of its count's estimate - log2 of the unseen estimate), in which the
// context's total cancels: W_k log2((count + CountBias) / CountBias).
//
// The exact mixer rounds each order's costs to doubles at the scale of the nodes' running costs,
// which grow with the input; those roundings, bounded from the magnitudes below, are the
// width of every enclosure here. They cancel in nothing, so these enclosures decide the
// frequencies less often than MixCostBounds', at a small part of the cost.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "model/Compiler.h"
#include "model/Numeric.h"
#include "predict/Predict.h"
#include "predict/ShareEstimates.h"

namespace ostr {

// 2^floor(log2(x)) for a positive normal x: its exponent bits alone, masked in the vector
// register the value is in rather than on a trip through an integer one.
static OSTR_ALWAYS_INLINE double PowerOfTwoBelow(double x) {
    using V = Lanes<2>::Double;
    using Bits = Lanes<2>::Unsigned;
    const Bits exponent = Bits{} + 0x7FF0000000000000u;
    return reinterpret_cast<V>(reinterpret_cast<Bits>(V{x, x}) & exponent)[0];
}

// The relative tier's estimate of 2^term for a kept term, in [0, 32]: a lane of the short
// series.
static double KeptShareOf(double term) {
    using V = share_estimates::Lanes<2>::Double;
    return share_estimates::EstimateExp2<2, 9>(V{term, term})[0];
}

// A context's weighted terms by symbol, kept from one byte to the next with their estimated
// powers of two: made for the first `known` children of its list, with each symbol's place in
// the list in `position`. While the context is active, its list changes in two ways only: the
// count of the child for the byte coded in it (`dirty`, none when FullAlphabetSize), and new
// children at the end. Those are redone from the children gathered for order `order`; every
// other symbol's term is 0, and its share 1.
static void RefreshKeptTerms(Predictor& predictor, double weight, uint32_t order, KeptRow row,
                             uint32_t& known, uint32_t dirty) {
    const uint32_t* const children = predictor.Gathered.Children[order];
    const uint32_t childCount = predictor.Gathered.ChildCount[order];
    const auto refresh = [&](uint32_t symbol, uint32_t count) {
        const double countLog2 = CountLog2Term(predictor, count);
        row.CountLog2[symbol] = countLog2;
        row.Terms[symbol] = weight * (countLog2 - predictor.Tables.CountLog2Table[0]);
        row.Shares[symbol] = KeptShareOf(row.Terms[symbol]);
    };
    if (dirty < FullAlphabetSize && row.Position[dirty] < known)
        refresh(dirty, CountOf(children[row.Position[dirty]]));
    for (uint32_t j = known; j < childCount; ++j) {
        const uint32_t symbol = SymOf(children[j]);
        row.Position[symbol] = static_cast<uint16_t>(j);
        refresh(symbol, CountOf(children[j]));
    }
    known = childCount;
}

// Adds a term of the orders above the kept ones to a symbol's deep gain, and lists the symbol
// if it is new there. These orders are added from the lowest up, and every child of a context
// is also a child of the context one order below, its suffix, unless the budget ran out
// between the two. So the lowest order's children, all different, are listed without a test,
// and a child of the orders above only while its gain is 0, which is rare; so no symbol is
// listed twice. Every term is positive (a count of at least 1 against the unseen estimate,
// times a positive weight), so a gain of 0 marks a symbol not yet listed.
template <bool Lowest>
static inline void AddDeepTerm(Predictor& predictor, uint32_t& deepCount, uint32_t symbol,
                               double term) {
    if (Lowest) {
        predictor.Relative.DeepSymbols[deepCount++] = static_cast<uint8_t>(symbol);
        predictor.Relative.DeepGain[symbol] = term; // the first term of every gain
        return;
    }
    if (predictor.Relative.DeepGain[symbol] == 0.0)
        predictor.Relative.DeepSymbols[deepCount++] = static_cast<uint8_t>(symbol);
    predictor.Relative.DeepGain[symbol] += term;
}

// Adds every child's term of order k's context, whose own count is `count`.
template <bool Lowest>
static inline __attribute__((always_inline)) void AddOrderTerms(Predictor& predictor, uint32_t k,
                                                                double weight, uint32_t count,
                                                                uint32_t& deepCount) {
    const uint32_t* const children = predictor.Gathered.Children[k];
    const uint32_t childCount = predictor.Gathered.ChildCount[k];
    // No child's count exceeds its context's: every raise of a child's count, and its
    // making, follows a raise of the context's own in the update before. So below the
    // table's size, the children's counts need no test; the mask only keeps the loads
    // inside the table whatever happens.
    if (count < LogTableSize) {
        for (uint32_t j = 0; j < childCount; ++j) {
            const uint32_t symCount = children[j];
            AddDeepTerm<Lowest>(
                predictor, deepCount, SymOf(symCount),
                weight * predictor.Tables.CountGainTable[CountOf(symCount) & (LogTableSize - 1)]);
        }
        return;
    }
    // The counts beyond the table are rare; they wait for a loop of their own, so that
    // this one calls nothing.
    uint32_t large[FullAlphabetSize];
    uint32_t largeCount = 0;
    for (uint32_t j = 0; j < childCount; ++j) {
        const uint32_t symCount = children[j];
        const uint32_t childOwn = CountOf(symCount);
        if (childOwn < LogTableSize)
            AddDeepTerm<Lowest>(predictor, deepCount, SymOf(symCount),
                                weight * predictor.Tables.CountGainTable[childOwn]);
        else
            large[largeCount++] = symCount;
    }
    for (uint32_t j = 0; j < largeCount; ++j)
        AddDeepTerm<Lowest>(predictor, deepCount, SymOf(large[j]),
                            weight * CountGainTerm(predictor, CountOf(large[j])));
}

// Gathers the children of the orders above the kept ones (see GatherChildren) and adds their
// deep terms. Deep contexts often have one child, the same symbol order after order (a run of
// one byte, or a long repeat), and such a context's child is read as it is gathered: its terms
// are summed in a register over the run. The contexts of several children (their blocks) are
// added once every order is gathered, the lowest first (see AddDeepTerm), then the runs' sums
// and the terms of large counts whose logarithm was not yet made, so that the gathering loop
// calls nothing.
static void GatherDeepTerms(Predictor& predictor, const Model& model, uint32_t keptOrders,
                            uint32_t& deepCount) {
    const uint32_t orders = model.ActiveOrders;
    const double* const below = predictor.Tables.WeightLeft;
    const auto weightOf = [&](uint32_t deep) {
        return deep == orders - 1 ? below[deep] : predictor.Tables.OrderWeightOf[deep];
    };
    GatheredChildren& gathered = predictor.Gathered;
    const TreeNode* const nodes = model.Pool.Nodes;
    const double* const largeLog2 = predictor.Logs.LargeCountLog2.get();
    uint32_t several[ContextSlots];
    uint32_t severalCount = 0;
    uint32_t runSymbols[ContextSlots];
    double runSums[ContextSlots];
    uint32_t runCount = 0;
    uint32_t pending[ContextSlots];
    uint32_t pendingCount = 0;
    uint32_t runSymbol = FullAlphabetSize;
    double runSum = 0.0;
    // Where the large counts' table was refused, every large count is pending.
    const uint32_t largeCounts = largeLog2 ? LargeLog2Limit - LogTableSize : 0;
    const auto gather = [&](uint32_t deep, double weight) __attribute__((always_inline)) {
        const TreeNode& node = *model.ContextTable[deep];
        if (const uint32_t block = node.Block) {
            GatherBlock(gathered, model, deep, block);
            several[severalCount++] = deep;
            return;
        }
        // As in GatherChildren: one child at most, none deferred.
        assert(!IsDeferred(node));
        uint32_t* const word = gathered.ChildBuffer.data() + deep * ChildBlockThreshold;
        gathered.Children[deep] = word;
        if (node.Link == NoNode) {
            word[0] = 0; // no child: sym 0 with a count of 0
            gathered.ChildCount[deep] = 0;
            return;
        }
        const uint32_t symCount = nodes[node.Link].SymCount;
        word[0] = symCount;
        gathered.ChildCount[deep] = 1;
        const uint32_t symbol = SymOf(symCount);
        if (symbol != runSymbol) {
            // Every term is positive, so a sum of 0 has none.
            if (runSum != 0.0) {
                runSymbols[runCount] = runSymbol;
                runSums[runCount++] = runSum;
            }
            runSymbol = symbol;
            runSum = 0.0;
        }
        const uint32_t count = CountOf(symCount);
        if (count < LogTableSize) {
            runSum += weight * predictor.Tables.CountGainTable[count];
        } else {
            const uint32_t large = count - LogTableSize;
            const double countLog2 = large < largeCounts ? largeLog2[large] : 0.0;
            if (countLog2 != 0.0)
                runSum += weight * (countLog2 - predictor.Tables.CountLog2Table[0]);
            else
                pending[pendingCount++] = deep;
        }
    };
    // The top order's weight is what the orders below it leave; it is gathered last, so that
    // the others take theirs from one table.
    if (keptOrders < orders) {
        const double* const weights = predictor.Tables.OrderWeightOf;
        for (uint32_t deep = keptOrders; deep < orders - 1; ++deep)
            gather(deep, weights[deep]);
        gather(orders - 1, below[orders - 1]);
    }
    if (runSum != 0.0) {
        runSymbols[runCount] = runSymbol;
        runSums[runCount++] = runSum;
    }
    for (uint32_t j = 0; j < severalCount; ++j) {
        const uint32_t deep = several[j];
        const uint32_t count = Count(*model.ContextTable[deep]);
        if (deep == keptOrders)
            AddOrderTerms<true>(predictor, deep, weightOf(deep), count, deepCount);
        else
            AddOrderTerms<false>(predictor, deep, weightOf(deep), count, deepCount);
    }
    for (uint32_t j = 0; j < runCount; ++j)
        AddDeepTerm<false>(predictor, deepCount, runSymbols[j], runSums[j]);
    for (uint32_t j = 0; j < pendingCount; ++j) {
        const uint32_t deep = pending[j];
        const uint32_t child = gathered.Children[deep][0];
        AddDeepTerm<false>(predictor, deepCount, SymOf(child),
                           weightOf(deep) * CountGainTerm(predictor, CountOf(child)));
    }
}

// The rough own cost of the unseen class in a context: its total's log2 taken as
// floor(log2(n + 1)), n + 1 being the count, which is at least 1: `| 1` changes no exponent and
// keeps clz defined whatever.
static OSTR_ALWAYS_INLINE double RoughOwnCost(const Predictor& predictor, const TreeNode& node) {
    return node.OwnCost - predictor.Tables.RoughUnseenLog2[31 - __builtin_clz(Count(node) | 1)];
}

// The orders from BulkBoundFrom up, whose rounding bounds are taken together: the rough class
// cost the order below them starts from, and their part of the bound.
struct BulkOrders {
    double ClassCost = 0.0; // the rough class cost of order BulkBoundFrom
    double MixCost = 0.0;   // that order's MixCost
    double Rounding = 0.0;  // the bound on their roundings, as a part of the final cost's
    double Slack = 0.0;     // how far ClassCost may lie from the chain's value
};

// The rough class costs of these orders follow the chain of the orders below (h = the class
// cost above + (UpperCost - the MixCost above), class cost = w own + (1 - w) h), with one w and
// r = 1 - w for all of them. Unrolled, the class cost of order BulkBoundFrom is a sum of terms
// each order gives on its own, r^(k - BulkBoundFrom) (w own_k + r step_k), the top order's
// being r^(top - BulkBoundFrom) own_top: a sum without a chain through the orders. And its
// magnitudes are bounded without the chain either: with O a bound on every |own| and D one on
// every |step|, every class cost is at most O + r D / (1 - r) < O + 1.64 D (from the top down,
// as w + r is 1 within 2^-52), and every |h| at most that plus D.
//
// The bounds come from the largest costs the statistics update has stored in a context of these
// orders (Model::LargestCost, L): a node's order is that of its context, and its costs change
// only there, when its context is active, and when it is made or given a child, which happens
// at most once before its context is next active and adds NewChildCost (c) to its UpperCost. So
// every |OwnCost| and |MixCost| is at most max(L, c) (1 + 2^-52), every |UpperCost| (L + c) (1 +
// 2^-52), a rough own cost lies within 39 of its OwnCost (|RoughUnseenLog2| < 39) and a step is a
// difference of the two. Such bounds reach far above the deep orders' costs, but at their weight
// they widen the enclosures by a negligible part.
//
// Only the terms of the first BulkSumOrders orders are summed: those beyond add up to at most
// r^BulkSumOrders (O + D) / (1 - r), below 2^-31 (O + D), which the slack covers.
constexpr uint32_t BulkSumOrders = 48;

static BulkOrders BoundBulkOrders(const Predictor& predictor, const Model& model) {
    const uint32_t orders = model.ActiveOrders;
    const double w = WeightOf(BulkBoundFrom);
    const double rest = RoundedComplement(BulkBoundFrom);
    const double* const power = predictor.Tables.BulkRestPower;
    const double largestOwnCost = std::max(model.LargestCost, model.NewChildCost) * (1 + 0x1p-50);
    const double largestOwn = largestOwnCost + 39.0;
    const double largestStep =
        ((model.LargestCost + model.NewChildCost) * (1 + 0x1p-50) + largestOwnCost) * (1 + 0x1p-50);
    // The orders summed, [BulkBoundFrom, end), and the top's term where it is among them; their
    // terms from the top down, each taking the MixCost of the order above.
    const uint32_t top = orders - 1;
    const bool whole = top <= BulkBoundFrom + BulkSumOrders;
    const uint32_t end = whole ? top : BulkBoundFrom + BulkSumOrders;
    double mixAbove = model.ContextTable[end]->MixCost;
    const auto term = [&](uint32_t k) {
        const TreeNode& node = *model.ContextTable[k];
        const double step = node.UpperCost - mixAbove;
        mixAbove = node.MixCost;
        return power[k - BulkBoundFrom] * (w * RoughOwnCost(predictor, node) + rest * step);
    };
    // Two sums, of every other order's terms, halve the chain of additions.
    double sum =
        whole ? power[top - BulkBoundFrom] * RoughOwnCost(predictor, *model.ContextTable[top])
              : 0.0;
    double otherSum = 0.0;
    uint32_t k = end;
    for (; k >= BulkBoundFrom + 2; k -= 2) {
        sum += term(k - 1);
        otherSum += term(k - 2);
    }
    if (k > BulkBoundFrom) sum += term(k - 1);
    BulkOrders bulk;
    bulk.ClassCost = sum + otherSum;
    bulk.MixCost = model.ContextTable[BulkBoundFrom]->MixCost;
    // Against the chain's value in exact arithmetic, each term is within (k + 4) 2^-53 of
    // itself (the powers' products, the terms' three operations), and at most r^k (O + D); the
    // sums add at most 272 x 2^-53 of the terms' total, below 2.64 (O + D). Together less
    // than 2^-41 (O + D), which is within 2^-40 of it whatever the roundings of this bound;
    // the orders left out add 2.7 r^BulkSumOrders (O + D) at most.
    bulk.Slack =
        (largestOwn + largestStep) * (0x1p-40 + (whole ? 0.0 : 2.7 * power[BulkSumOrders]));
    const double carriedBound = (largestOwn + 2.64 * largestStep) * (1 + 0x1p-40);
    const double classBound = (largestOwn + 1.64 * largestStep) * (1 + 0x1p-40);
    // Every order's rounding term below grows with |h|, |classCost| and |OwnCost|
    // (PowerOfTwoBelow included), and its 1 - w is the same, so none exceeds the term made from
    // their bounds with its own below[k]. Those weights fall by a factor of 1 - w = 0.62 from
    // order to order, rounded (within 2^-53), so they add up to less than below[BulkBoundFrom]
    // / (1 - 0.62 (1 + 2^-53)) < 2.64 below[BulkBoundFrom]. The top order's term, which has no
    // carried part, is below the same.
    const double carried = rest * (carriedBound + 34.0);
    const double carriedUnit = rest * PowerOfTwoBelow(carriedBound + 34.0);
    const double operands = largestOwnCost + 32.0 + carried + classBound;
    bulk.Rounding =
        2.64 * predictor.Tables.WeightLeft[BulkBoundFrom] *
        ((carriedUnit + PowerOfTwoBelow(classBound + 33.0)) * 0x1.01p-53 + operands * 0x1p-61);
    return bulk;
}

void MixRelativeCosts(Predictor& predictor, Model& model) {
    const uint32_t orders = model.ActiveOrders;
    // The root's and order 1's children first, for their kept terms; the others' with their
    // deep terms.
    GatherChildren(predictor, model, std::min(orders, 2u));
    for (uint32_t j = 0; j < predictor.Relative.DeepCount; ++j) {
        const uint32_t symbol = predictor.Relative.DeepSymbols[j];
        predictor.Relative.DeepGain[symbol] = 0.0;
        predictor.Relative.DeepShare[symbol] = 1.0;
    }

    const double* const below = predictor.Tables.WeightLeft;

    // Below the top, the root's weight is always w_0, and order 1's w_1 (1 - w_0): their
    // terms are kept by symbol from one byte to the next (see RefreshKeptTerms). They are
    // kept up to date whenever the context is active, and used only below the top.
    const uint32_t keptOrders = orders > 2 ? 2 : orders > 1 ? 1 : 0;
    if (orders > 0) {
        RefreshKeptTerms(predictor, predictor.Tables.OrderWeightOf[0], 0,
                         {predictor.Relative.RootGain, predictor.Relative.RootShare,
                          predictor.Relative.RootCountLog2, predictor.Relative.RootPosition},
                         predictor.Relative.RootKnown, predictor.Relative.LastSymbol);
    }
    predictor.Relative.KeptTerms[0] =
        keptOrders >= 1 ? predictor.Relative.RootGain : predictor.Tables.NoTerms;
    predictor.Relative.KeptShares[0] =
        keptOrders >= 1 ? predictor.Relative.RootShare : predictor.Tables.UnitShares;
    predictor.Relative.KeptTerms[1] = predictor.Tables.NoTerms;
    predictor.Relative.KeptShares[1] = predictor.Tables.UnitShares;
    predictor.Relative.KeptCountLog2[0] = predictor.Relative.RootCountLog2;
    if (orders > 1) {
        const uint32_t context = Sym(*model.ContextTable[1]);
        const size_t row = static_cast<size_t>(context) * FullAlphabetSize;
        uint32_t& dirty = predictor.Relative.Order1Dirty[context];
        RefreshKeptTerms(predictor, predictor.Tables.OrderWeightOf[1], 1,
                         {&predictor.Relative.Order1Gain[row], &predictor.Relative.Order1Share[row],
                          &predictor.Relative.Order1CountLog2[row],
                          &predictor.Relative.Order1Position[row]},
                         predictor.Relative.Order1Known[context], dirty);
        dirty = FullAlphabetSize;
        if (keptOrders == 2) {
            predictor.Relative.KeptTerms[1] = &predictor.Relative.Order1Gain[row];
            predictor.Relative.KeptShares[1] = &predictor.Relative.Order1Share[row];
            predictor.Relative.KeptCountLog2[1] = &predictor.Relative.Order1CountLog2[row];
        }
    }

    uint32_t deepCount = 0;
    GatherDeepTerms(predictor, model, keptOrders, deepCount);
    predictor.Relative.DeepCount = deepCount;

    // Each order's roundings in the exact mixer, for any symbol: the carried cost h, stored
    // from extended precision (at most 2^(e - 53) (1 + 2^-10), where 2^e <= |h| < 2^(e + 1)),
    // the extended-precision operations (2^-62 of their operands) and the stored cost (2^(e -
    // 53) for its e); an order's error reaches the final cost scaled by below[k]. The
    // magnitudes come from the unseen class's cost, worked out roughly alongside (its
    // logarithms to within 1, by the binary exponent): every symbol's cost is within 32 (the
    // largest |log2| of an estimate) of it, and 34 leaves room for the rough one's error, to
    // which `slack` adds that of the bulk orders' class cost; a bound on a magnitude bounds
    // its e.
    double rounding = 0.0;
    double seededRounding = 0.0; // the part of the orders from SeededFrom up
    uint32_t fineFrom = 0;
    double fineRounding = 0.0; // the part of the orders from fineFrom up
    double classAbove = 0.0;
    double upperMix = 0.0;
    double slack = 0.0;
    uint32_t k = orders;
    if (orders > BulkBoundFrom) {
        const BulkOrders bulk = BoundBulkOrders(predictor, model);
        rounding = seededRounding = bulk.Rounding;
        classAbove = bulk.ClassCost;
        upperMix = bulk.MixCost;
        slack = bulk.Slack;
        k = BulkBoundFrom;
    }
    while (k-- > 0) {
        const TreeNode& node = *model.ContextTable[k];
        // The statistics update reads the unseen estimate's logarithm for every order whose
        // first child is not the byte coded, from a table too large for the caches, at a
        // place that follows the context's total: asked for now, it arrives while the byte is
        // coded.
        if (const double* const slot =
                UnseenLog2Slot(predictor.Logs, static_cast<int32_t>(Count(node)) - 1))
            __builtin_prefetch(slot);
        const bool top = k == orders - 1;
        const double w = WeightOf(k);
        const double own = RoughOwnCost(predictor, node);
        double classCost = own;
        double h = 0.0;
        const double rest = RoundedComplement(k);
        double carried = 0.0;     // (1 - w) |h|
        double carriedUnit = 0.0; // (1 - w) 2^e for |h|
        if (!top) {
            h = classAbove + (node.UpperCost - upperMix);
            classCost = w * own + rest * h;
            carried = rest * (std::fabs(h) + (34.0 + slack));
            carriedUnit = rest * PowerOfTwoBelow(std::fabs(h) + (34.0 + slack));
        }
        const double operands = std::fabs(node.OwnCost) + 32.0 + carried + std::fabs(classCost);
        rounding +=
            below[k] *
            ((carriedUnit + PowerOfTwoBelow(std::fabs(classCost) + (33.0 + slack))) * 0x1.01p-53 +
             operands * 0x1p-61);
        if (k == SeededFrom) seededRounding = rounding;
        if (k >= SeededFrom && k <= FineFromLimit && k < orders - 1 && rounding <= FineRounding) {
            fineFrom = k;
            fineRounding = rounding;
        }
        classAbove = classCost;
        upperMix = node.MixCost;
    }

    // The gains: each term within weight x 2^-45 (both exact logarithms' and both tabled
    // terms' errors, the difference, the weight's own rounding over up to 257 factors), the
    // weights summing to 1; the sums of at most `orders` terms below 32, in whatever order they
    // are added, add orders x 2^-48.
    const double termsWidth = 0x1p-44 + (orders + 2) * 0x1p-46;
    predictor.Relative.GainWidth = rounding * (1 + 0x1p-20) + termsWidth;
    // The orders from SeededFrom up carry their weights relative to the final cost, below[k]:
    // against their own mixture the bound scales by 1 / below[SeededFrom], and the terms' part,
    // a bound for all weights together, is kept whole.
    predictor.Relative.DeepWidth =
        (seededRounding * (1 + 0x1p-20) + termsWidth) / below[SeededFrom] * (1 + 0x1p-40);
    // From FineFrom up the gains are those of DeepGain less the terms of the orders below it,
    // each difference rounded once more (under 2^-48, as every gain is below 32).
    predictor.Relative.FineFrom = fineFrom;
    predictor.Relative.FineWidth =
        fineFrom == 0 ? 0.0
                      : (fineRounding * (1 + 0x1p-20) + termsWidth + fineFrom * 0x1p-46) /
                            below[fineFrom] * (1 + 0x1p-40);
}

void RelativeCostBounds(const Predictor& predictor, double* low, double* high) {
    const double width = predictor.Relative.GainWidth;
    for (uint32_t i = 0; i < predictor.Tables.AlphabetSize; ++i) {
        const double gain = predictor.Relative.KeptTerms[0][i] +
                            predictor.Relative.KeptTerms[1][i] + predictor.Relative.DeepGain[i];
        low[i] = -gain - width;
        high[i] = -gain + width;
    }
}

} // namespace ostr
