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
#include <cmath>
#include <cstring>

#include "predict/Predict.h"

// 2^floor(log2(x)) for a positive normal x: its exponent bits alone.
static double PowerOfTwoBelow(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= 0x7FF0000000000000u;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// log2((count + CountBias) / CountBias), a child's gain over the unseen estimate.
static double CountGainTerm(Predictor& predictor, uint32_t count) {
    return count < LogTableSize ? predictor.CountGainTable[count]
                                : CountLog2Term(predictor, count) - predictor.CountLog2Table[0];
}

// A context's weighted terms by symbol, kept from one byte to the next: made for the first
// `known` children of its list, with each symbol's place in the list in `position`. While the
// context is active, its list changes in two ways only: the count of the child for the byte
// coded in it (`dirty`, none when FullAlphabetSize), and new children at the end. Those are
// redone from the children gathered for order `order`; every other symbol's term is 0.
static void RefreshKeptTerms(Predictor& predictor, double weight, uint32_t order, double* terms,
                             uint16_t* position, uint32_t& known, uint32_t dirty) {
    const uint32_t* const children = predictor.Children[order];
    const uint32_t childCount = predictor.ChildCount[order];
    if (dirty < FullAlphabetSize && position[dirty] < known) {
        const uint32_t symCount = children[position[dirty]];
        terms[dirty] = weight * CountGainTerm(predictor, symCount >> 8);
    }
    for (uint32_t j = known; j < childCount; ++j) {
        const uint32_t symCount = children[j];
        position[symCount & 0xFF] = static_cast<uint16_t>(j);
        terms[symCount & 0xFF] = weight * CountGainTerm(predictor, symCount >> 8);
    }
    known = childCount;
}

// out[i] = a[i] + b[i] for i < n, n a multiple of 4: two or four lanes at a time, as the
// cumulative frequency's sums are.
typedef double TwoDoubles __attribute__((vector_size(16)));
typedef double FourDoubles __attribute__((vector_size(32)));
#pragma GCC diagnostic ignored "-Wpsabi" // the vectors never cross a call

template <typename Doubles>
static inline __attribute__((always_inline)) void AddRows(const double* a, const double* b,
                                                          double* out, uint32_t n) {
    for (uint32_t i = 0; i < n; i += sizeof(Doubles) / sizeof(double)) {
        Doubles x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        x += y;
        std::memcpy(out + i, &x, sizeof x);
    }
}

__attribute__((target("avx2"))) static void AddRowsAvx2(const double* a, const double* b,
                                                        double* out, uint32_t n) {
    AddRows<FourDoubles>(a, b, out, n);
}

void MixRelativeCosts(Predictor& predictor, Model& model) {
    const uint32_t alphabet = predictor.AlphabetSize;
    double* const gain = predictor.Gain; // the weighted gains, summed per symbol
    const uint32_t orders = model.ActiveOrders;
    GatherChildren(predictor, model, orders);

    const double* const below = predictor.WeightLeft;

    // Below the top, the root's weight is always w_0, and order 1's w_1 (1 - w_0): their
    // terms are kept by symbol from one byte to the next (see RefreshKeptTerms). They are
    // kept up to date whenever the context is active, and used only below the top.
    const uint32_t keptOrders = orders > 2 ? 2 : orders > 1 ? 1 : 0;
    if (orders > 0) {
        RefreshKeptTerms(predictor, predictor.OrderWeightOf[0], 0, predictor.RootGain,
                         predictor.RootPosition, predictor.RootKnown, predictor.LastSymbol);
    }
    double* order1Terms = nullptr;
    if (orders > 1) {
        const uint32_t context = Sym(*model.ContextTable[1]);
        const size_t row = static_cast<size_t>(context) * FullAlphabetSize;
        order1Terms = &predictor.Order1Gain[row];
        uint32_t& dirty = predictor.Order1Dirty[context];
        RefreshKeptTerms(predictor, predictor.OrderWeightOf[1], 1, order1Terms,
                         &predictor.Order1Position[row], predictor.Order1Known[context], dirty);
        dirty = FullAlphabetSize;
    }
    if (keptOrders == 2) {
        const uint32_t padded = (alphabet + 3) & ~3u; // both rows run on to FullAlphabetSize
        if (predictor.UseAvx2)
            AddRowsAvx2(predictor.RootGain, order1Terms, gain, padded);
        else
            AddRows<TwoDoubles>(predictor.RootGain, order1Terms, gain, padded);
    } else if (keptOrders == 1) {
        std::memcpy(gain, predictor.RootGain, alphabet * sizeof(double));
    } else {
        for (uint32_t i = 0; i < alphabet; ++i)
            gain[i] = 0.0;
    }

    // Each order's roundings in the exact mixer, for any symbol: the carried cost h, stored
    // from extended precision (at most 2^(e - 53) (1 + 2^-10), where 2^e <= |h| < 2^(e + 1)),
    // the extended-precision operations (2^-62 of their operands) and the stored cost (2^(e -
    // 53) for its e); an order's error reaches the final cost scaled by below[k]. The
    // magnitudes come from the unseen class's cost, worked out roughly alongside (its
    // logarithms to within 1, by the binary exponent): every symbol's cost is within 32 (the
    // largest |log2| of an estimate) of it, and 34 leaves room for the rough one's error; a
    // bound on a magnitude bounds its e.
    double rounding = 0.0;
    double classAbove = 0.0;
    double upperMix = 0.0;
    for (uint32_t k = orders; k-- > 0;) {
        const TreeNode& node = *model.ContextTable[k];
        const bool top = k == orders - 1;
        const double w = OrderWeight[std::min<uint32_t>(k, 4)];
        // The total's log2 taken as floor(log2(n + 1)), n + 1 being the count, which is at
        // least 1: `| 1` changes no exponent and keeps clz defined whatever.
        const double own =
            node.OwnCost - predictor.RoughUnseenLog2[31 - __builtin_clz(Count(node) | 1)];
        double classCost = own;
        double carried = 0.0;     // (1 - w) |h|
        double carriedUnit = 0.0; // (1 - w) 2^e for |h|
        if (!top) {
            const double h = classAbove + (node.UpperCost - upperMix);
            classCost = w * own + (1.0 - w) * h;
            carried = (1.0 - w) * (std::fabs(h) + 34.0);
            carriedUnit = (1.0 - w) * PowerOfTwoBelow(std::fabs(h) + 34.0);
        }
        const double operands = std::fabs(node.OwnCost) + 32.0 + carried + std::fabs(classCost);
        rounding +=
            below[k] * ((carriedUnit + PowerOfTwoBelow(std::fabs(classCost) + 33.0)) * 0x1.01p-53 +
                        operands * 0x1p-61);
        classAbove = classCost;
        upperMix = node.MixCost;
        if (k < keptOrders) continue;

        const double weight = top ? below[k] : predictor.OrderWeightOf[k];
        const uint32_t* const children = predictor.Children[k];
        const uint32_t childCount = predictor.ChildCount[k];
        // No child's count exceeds its context's: every raise of a child's count, and its
        // making, follows a raise of the context's own in the update before. So below the
        // table's size, the children's counts need no test; the mask only keeps the loads
        // inside the table whatever happens.
        if (Count(node) < LogTableSize) {
            for (uint32_t j = 0; j < childCount; ++j) {
                const uint32_t symCount = children[j];
                gain[symCount & 0xFF] +=
                    weight * predictor.CountGainTable[(symCount >> 8) & (LogTableSize - 1)];
            }
            continue;
        }
        // The counts beyond the table are rare; they wait for a loop of their own, so that
        // this one calls nothing.
        uint32_t large[FullAlphabetSize];
        uint32_t largeCount = 0;
        for (uint32_t j = 0; j < childCount; ++j) {
            const uint32_t symCount = children[j];
            const uint32_t count = symCount >> 8;
            if (count < LogTableSize)
                gain[symCount & 0xFF] += weight * predictor.CountGainTable[count];
            else
                large[largeCount++] = symCount;
        }
        for (uint32_t j = 0; j < largeCount; ++j)
            gain[large[j] & 0xFF] += weight * CountGainTerm(predictor, large[j] >> 8);
    }

    // The gains: each term within weight x 2^-45 (both exact logarithms' and both tabled
    // terms' errors, the difference, the weight's own rounding over up to 257 factors), the
    // weights summing to 1; the sums of at most `orders` terms below 32, in whatever order they
    // are added, add orders x 2^-48.
    predictor.GainWidth = rounding * (1 + 0x1p-20) + 0x1p-44 + (orders + 2) * 0x1p-46;
}

void RelativeCostBounds(const Predictor& predictor, double* low, double* high) {
    const double width = predictor.GainWidth;
    for (uint32_t i = 0; i < predictor.AlphabetSize; ++i) {
        low[i] = -predictor.Gain[i] - width;
        high[i] = -predictor.Gain[i] + width;
    }
}
