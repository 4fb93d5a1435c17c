// The statistics update after a byte is coded: each active context's own, carried and mixed
// costs, from the highest order down, with the context update (model/Model.h) run beside them.
//
// The logarithms of the orders' estimates depend on nothing but each context's counts, so they
// are all found first, those the cache does not hold in one batch, and the orders' running
// costs, which depend on each other from the top order down, follow. With many orders active,
// the logarithms are looked up inside the costs' loop instead, a few orders ahead of it.
#include <algorithm>
#include <cmath>

#include "model/Compiler.h"
#include "model/Numeric.h"
#include "predict/Predict.h"

namespace ostr {

// The count the statistics update takes for the symbol in the context of order k: the first
// child's, if it is the symbol's, else 0. Only the first child is looked at: a later child for
// the symbol counts as unseen. This is kept on purpose, as the format defines the costs; the
// mixer, by contrast, reads every child. The word is the first the mixer gathered, which saves
// going to the child itself. A context without children has a word of 0 there, which gives 0
// whatever the symbol.
static OSTR_ALWAYS_INLINE uint32_t FirstChildCount(const Predictor& predictor, uint32_t k,
                                                   uint32_t symbol) {
    const uint32_t first = predictor.Gathered.Children[k][0];
    return SymOf(first) == symbol ? CountOf(first) : 0;
}

// One order's step of the running costs' chain: its carried, own and mixed costs from the
// mixed cost of the order above (J, never rounded) and that order's MixCost before this update
// (P), which it then replaces with its own. The top order's mixed cost is its own; every other
// order mixes with weight w and complement 1 - w (`complement`, exact in extended precision; w
// is a double, exact in extended precision too, and is read as one). With `bounded` (orders
// from BulkBoundFrom up), `largest` is raised to the new |UpperCost| and |OwnCost|; the
// MixCost, which mixes the two, exceeds the larger of them by 2^-52 of it at most. The carried
// cost, on the chain, is rounded in the register (CarryStored): a byte changes any cost by
// less than 64 (a logarithm, the change of the mixed cost above, which mixes such changes, and
// a new child's cost), so with fewer than 2^32 bytes in a run every cost stays below 2^38.
static OSTR_ALWAYS_INLINE void MixOrderCosts(TreeNode& node, bool top, const double& weight,
                                             const Extended& complement, bool bounded,
                                             const double& log2, Extended& mixed,
                                             double& previousMix, double& largest) {
    const Extended carried = CarryStored(node.UpperCost, mixed, previousMix);
    const double x = node.UpperCost;
    previousMix = node.MixCost;
    if (top) {
        const Extended own = Extended(node.OwnCost) - log2;
        node.OwnCost = Stored(own);
        node.MixCost = node.OwnCost;
        mixed = own;
    } else {
        mixed = MixStored(node.OwnCost, node.MixCost, log2, weight, complement, carried);
    }
    // The operands in the order that lets the compiler raise `largest` in its register.
    if (bounded) largest = std::max(std::max(std::fabs(node.OwnCost), std::fabs(x)), largest);
}

static OSTR_ALWAYS_INLINE void UpdateOrderCosts(TreeNode& node, uint32_t k, uint32_t orders,
                                                const double& log2, Extended& mixed,
                                                double& previousMix, double& largest) {
    MixOrderCosts(node, k == orders - 1, OrderWeight[WeightIndex(k)],
                  OrderComplement[WeightIndex(k)], k >= BulkBoundFrom, log2, mixed, previousMix,
                  largest);
}

// With so many orders active, the chain's loop, held by its chain of dependent operations, has
// room beside it for the orders' other work: their logarithms are looked up a few orders ahead
// of the chain, and their children for the context update further ahead, so that a child far
// away has time to arrive.
constexpr uint32_t LookupInChainFrom = 32;
constexpr uint32_t LookupAhead = 8;
constexpr uint32_t ChildrenAhead = 16;
static_assert(LookupInChainFrom > ChildrenAhead && ChildrenAhead >= LookupAhead,
              "the top orders' lookups come first");
// From this order up every step of the chain's loop is the same.
constexpr uint32_t DeepFrom = 24;
static_assert(LookupInChainFrom > DeepFrom, "the top order lies above the deep orders");

// A logarithm the cache does not hold, worked out and kept there. Out of line, so that the
// lookup inside the chain's loop keeps nothing in hand for it.
static __attribute__((noinline)) double KeptCountLog2(Predictor& predictor, uint32_t v, int32_t n) {
    const double value = UncachedCountLog2(predictor.Tables, v, n);
    KeepCountLog2(predictor.Logs, v, n, value);
    return value;
}

// The log2 of order k's estimate for the symbol, found in its table or cache, else worked out
// and kept there (the root's outside the cache, as its totals never repeat).
static OSTR_ALWAYS_INLINE double OrderLog2(Predictor& predictor, const Model& model, uint32_t k,
                                           uint32_t symbol) {
    const uint32_t v = FirstChildCount(predictor, k, symbol);
    const int32_t n = static_cast<int32_t>(Count(*model.ContextTable[k])) - 1;
    double value;
    if (v == 0) {
        if (double* const unseen = UnseenLog2Slot(predictor.Logs, n)) {
            if (*unseen == 0.0) *unseen = UncachedCountLog2(predictor.Tables, v, n);
            return *unseen;
        }
    }
    if (k == 0)
        return v == 0 ? RootUnseenLog2(predictor, n) : UncachedCountLog2(predictor.Tables, v, n);
    if (FindCountLog2(predictor.Logs, v, n, value)) return value;
    return KeptCountLog2(predictor, v, n);
}

// The running costs with the logarithms and the children looked up inside the chain's loop.
// The lowest orders' children are visited all the time and are near at hand: as in
// LookAheadChildren, the look-ahead leaves out the root and order 1.
static void UpdateDeepStatistics(Predictor& predictor, Model& model, uint32_t symbol) {
    const uint32_t orders = model.ActiveOrders;
    const uint32_t* const* const firstWords = predictor.Gathered.Children;
    StartLookAhead(model, 2);
    // Only the contexts with a block are looked at ahead (see MoveContextBeside).
    const auto lookAhead = [&](uint32_t k) __attribute__((always_inline)) {
        if (model.ContextTable[k]->Block != 0) LookAheadChild(model, k, symbol, firstWords[k][0]);
    };
    for (uint32_t k = orders - ChildrenAhead; k < orders; ++k)
        lookAhead(k);
    double log2s[ContextSlots];
    for (uint32_t k = orders - LookupAhead; k < orders; ++k)
        log2s[k] = OrderLog2(predictor, model, k, symbol);
    ContextMoves moves;
    BeginContextUpdate(model, moves);
    Extended mixed = Extended(0.0);
    double previousMix = 0.0;
    double largest = model.LargestCost;
    const auto moveOn = [&](uint32_t k) __attribute__((always_inline)) {
        if (k >= 2)
            MoveContextBeside(model, k, symbol, firstWords[k][0], moves);
        else
            MoveFoundContext(model, k, moves);
    };
    // The top order, then the deep orders, where every test of the general step is known (the
    // look-aheads run, the weight is the last one, the bound is kept), then the rest.
    uint32_t k = orders - 1;
    lookAhead(k - ChildrenAhead);
    log2s[k - LookupAhead] = OrderLog2(predictor, model, k - LookupAhead, symbol);
    MixOrderCosts(*model.ContextTable[k], true, 0.0, Extended(0.0), true, log2s[k], mixed,
                  previousMix, largest);
    moveOn(k);
    const double& deepWeight = OrderWeight[4];
    const Extended& deepComplement = OrderComplement[4];
    static_assert(DeepFrom >= ChildrenAhead + 2 && DeepFrom >= LookupAhead &&
                      DeepFrom >= BulkBoundFrom && DeepFrom >= 4,
                  "the deep orders' steps take every branch of the general step");
    while (k-- > DeepFrom) {
        lookAhead(k - ChildrenAhead);
        log2s[k - LookupAhead] = OrderLog2(predictor, model, k - LookupAhead, symbol);
        MixOrderCosts(*model.ContextTable[k], false, deepWeight, deepComplement, true, log2s[k],
                      mixed, previousMix, largest);
        MoveContextBeside(model, k, symbol, firstWords[k][0], moves);
    }
    for (++k; k-- > 0;) {
        if (k >= ChildrenAhead + 2) lookAhead(k - ChildrenAhead);
        if (k >= LookupAhead)
            log2s[k - LookupAhead] = OrderLog2(predictor, model, k - LookupAhead, symbol);
        UpdateOrderCosts(*model.ContextTable[k], k, orders, log2s[k], mixed, previousMix, largest);
        moveOn(k);
    }
    model.LargestCost = largest;
    FinishContextUpdate(model, symbol, moves);
}

void UpdateStatistics(Predictor& predictor, Model& model, uint32_t symbol) {
    const uint32_t orders = model.ActiveOrders;
    predictor.Relative.LastSymbol = symbol;
    if (orders > 1) predictor.Relative.Order1Dirty[Sym(*model.ContextTable[1])] = symbol;
    if (!predictor.Relative.Seen[symbol]) {
        predictor.Relative.Seen[symbol] = true;
        ++predictor.Relative.SeenCount;
    }
    // The next prediction brings the root's kept term for the symbol up to date, from the
    // count its child has after this update; a large count's logarithm lies in a table too
    // large for the caches: asked for now, it arrives during this update.
    if (orders > 0 && predictor.Logs.LargeCountLog2) {
        const uint32_t position = predictor.Relative.RootPosition[symbol];
        if (position < predictor.Relative.RootKnown) {
            const uint32_t count = CountOf(predictor.Gathered.Children[0][position]) + 1;
            if (count >= LogTableSize && count < LargeLog2Limit)
                __builtin_prefetch(predictor.Logs.LargeCountLog2.get() + (count - LogTableSize));
        }
    }
    if (orders >= LookupInChainFrom) {
        UpdateDeepStatistics(predictor, model, symbol);
        return;
    }
    // The context update that follows raises the count of every order's child for the symbol,
    // and for the contexts with a block that child is far away: it is found and asked for now,
    // so that its load overlaps this update.
    LookAheadChildren(model, symbol, 2, predictor.Gathered.Children);
    double log2s[ContextSlots];
    double ratios[ContextSlots];
    uint32_t missing[ContextSlots], missingCounts[ContextSlots];
    int32_t missingTotals[ContextSlots];
    uint32_t missingCount = 0;
    for (uint32_t k = 0; k < orders; ++k) {
        const TreeNode& node = *model.ContextTable[k];
        const uint32_t v = FirstChildCount(predictor, k, symbol);
        const int32_t n = static_cast<int32_t>(Count(node)) - 1;
        // The unseen estimate's logarithms come from their table, the root's too, which fills
        // it for all others. Otherwise the root's totals never repeat: its ratios stay out of
        // the cache, as in the mixer.
        if (v == 0) {
            if (const double* const unseen = UnseenLog2Slot(predictor.Logs, n)) {
                log2s[k] = *unseen;
                if (*unseen != 0.0) continue;
            } else if (k == 0 && n == predictor.Logs.RootUnseenN) {
                log2s[k] = predictor.Logs.RootUnseenLog2;
                continue;
            }
        }
        if (k != 0 && FindCountLog2(predictor.Logs, v, n, log2s[k])) continue;
        ratios[missingCount] = CountRatio(predictor.Tables, v, n);
        missingCounts[missingCount] = v;
        missingTotals[missingCount] = n;
        missing[missingCount++] = k;
    }
    // The root's n goes up by one with every byte, and its unseen estimate is nearly always the
    // one it needs: the lanes the batch would leave idle are given the root's for the bytes
    // ahead, beyond those already in the table, so that most bytes find the root's there.
    if (predictor.Tables.WideLog2 && predictor.Logs.UnseenLog2 &&
        missingCount % WideLog2Lanes != 0) {
        uint32_t ahead = std::max(predictor.Logs.UnseenAhead, Count(RootNode(model)));
        for (; missingCount % WideLog2Lanes != 0 && ahead < UnseenLog2Limit; ++ahead) {
            ratios[missingCount] = CountRatio(predictor.Tables, 0, static_cast<int32_t>(ahead));
            missingCounts[missingCount] = 0;
            missingTotals[missingCount] = static_cast<int32_t>(ahead);
            missing[missingCount++] = ContextSlots; // no order's
        }
        predictor.Logs.UnseenAhead = ahead;
    }
    double logarithms[ContextSlots];
    if (predictor.Tables.WideLog2)
        StoredLog2Wide(ratios, logarithms, missingCount);
    else
        for (uint32_t j = 0; j < missingCount; ++j)
            logarithms[j] = StoredLog2(ratios[j]);
    for (uint32_t j = 0; j < missingCount; ++j) {
        const uint32_t k = missing[j];
        if (k < ContextSlots) log2s[k] = logarithms[j];
        double* const unseen =
            missingCounts[j] == 0 ? UnseenLog2Slot(predictor.Logs, missingTotals[j]) : nullptr;
        if (unseen)
            *unseen = logarithms[j];
        else if (k != 0 && k < ContextSlots)
            KeepCountLog2(predictor.Logs, missingCounts[j], missingTotals[j], logarithms[j]);
    }
    // The context update runs order by order beside the costs' chain (see BeginContextUpdate):
    // its loads, tests and stores depend on nothing the chain makes, and so overlap it.
    ContextMoves moves;
    BeginContextUpdate(model, moves);
    Extended mixed = Extended(0.0); // J: the mixed cost of the order above, never rounded
    double previousMix = 0.0;       // P: that order's MixCost before this update
    double largest = model.LargestCost;
    for (uint32_t k = orders; k-- > 0;) {
        UpdateOrderCosts(*model.ContextTable[k], k, orders, log2s[k], mixed, previousMix, largest);
        MoveFoundContext(model, k, moves);
    }
    model.LargestCost = largest;
    FinishContextUpdate(model, symbol, moves);
}

} // namespace ostr
