// The cost mixer: every active context's estimate, mixed in the log domain from the highest
// order down. It changes no node; the running costs it reads are kept by StatisticsUpdate.
//
// Every symbol that is no child of the contexts processed so far has the same cost, so that
// class is computed once per order; only the children seen so far get cells of their own.
// Each cell still goes through exactly the operations a full pass over the table would apply.
#include <algorithm>
#include <cassert>

#include "model/Numeric.h"
#include "predict/Predict.h"

void MixCosts(Predictor& predictor, Model& model) {
    double* const cost = predictor.Cost;
    double* const prevCost = predictor.PrevCost;
    uint8_t* const touched = predictor.Touched;
    bool* const isTouched = predictor.IsTouched;
    for (uint32_t t = 0; t < predictor.TouchedCount; ++t)
        isTouched[touched[t]] = false;
    uint32_t touchedCount = 0;
    double classCost = 0.0;

    const uint32_t orders = model.ActiveOrders;
    double upperMix = 0.0; // the MixCost of the order just processed
    for (uint32_t k = orders; k-- > 0;) {
        const TreeNode& node = *model.ContextTable[k];
        const int32_t n = static_cast<int32_t>(Count(node)) - 1;
        const bool top = k == orders - 1;
        const double w = OrderWeight[std::min<uint32_t>(k, 4)];
        const long double complement = 1.0L - w;
        const double d = Stored(static_cast<long double>(node.UpperCost) - upperMix);
        const long double own = node.OwnCost;

        // The count-0 estimate, first for the class, then for every touched cell.
        const long double unseenOwn = own - CountLog2(predictor, 0, n);
        const long double unseenWeighted = unseenOwn * w;
        const double previousClass = classCost;
        if (top) {
            assert(touchedCount == 0); // the top order is the first one processed
            classCost = Stored(unseenOwn);
        } else {
            classCost = Stored(unseenWeighted +
                               complement * Stored(previousClass + static_cast<long double>(d)));
            for (uint32_t t = 0; t < touchedCount; ++t) {
                const uint32_t s = touched[t];
                prevCost[s] = cost[s];
                const double h = Stored(static_cast<long double>(cost[s]) + d);
                cost[s] = Stored(unseenWeighted + complement * h);
            }
        }

        // The children overwrite their cells with their own counts. Under the root, whose
        // ratios are never cached, rare bytes often share a small count: those are remembered.
        uint64_t rootKnown = 0;
        double rootLog2[64];
        for (NodeIndex c = node.Link; c != NoNode;) {
            const TreeNode& child = Node(model, c);
            const uint32_t s = Sym(child);
            const double above = isTouched[s] ? prevCost[s] : previousClass;
            if (!isTouched[s]) {
                isTouched[s] = true;
                touched[touchedCount++] = static_cast<uint8_t>(s);
            }
            const uint32_t count = Count(child);
            double l;
            if (k != 0) {
                l = CountLog2(predictor, count, n);
            } else if (count < 64) {
                if (!(rootKnown >> count & 1)) {
                    rootLog2[count] = UncachedCountLog2(predictor, count, n);
                    rootKnown |= uint64_t{1} << count;
                }
                l = rootLog2[count];
            } else {
                l = UncachedCountLog2(predictor, count, n);
            }
            long double e = own - l;
            if (!top) e = e * w + complement * Stored(static_cast<long double>(above) + d);
            cost[s] = Stored(e);
            c = NextSibling(child);
        }
        upperMix = node.MixCost;
    }

    predictor.ClassCost = classCost;
    predictor.TouchedCount = touchedCount;
    for (uint32_t i = 0; i < predictor.AlphabetSize; ++i)
        if (!isTouched[i]) cost[i] = classCost;
}
