// The cost mixer: every active context's estimate, mixed in the log domain from the highest
// order down. It changes no node; the running costs it reads are kept by StatisticsUpdate.
#include <algorithm>

#include "model/Numeric.h"
#include "predict/Predict.h"

void MixCosts(Predictor& predictor, Model& model) {
    const uint32_t alphabet = predictor.AlphabetSize;
    double* const cost = predictor.Cost;
    double* const prevCost = predictor.PrevCost;
    for (uint32_t i = 0; i < alphabet; ++i) cost[i] = 0.0;

    const uint32_t orders = model.ActiveOrders;
    long double upperMix = 0.0L; // the MixCost of the order just processed
    for (uint32_t k = orders; k-- > 0;) {
        const TreeNode& node = *model.ContextTable[k];
        const int32_t n = static_cast<int32_t>(Count(node)) - 1;
        const bool top = k == orders - 1;
        const double w = OrderWeight[std::min<uint32_t>(k, 4)];
        const long double complement = 1.0L - w;
        const double d = Stored(node.UpperCost - upperMix);
        const long double total = static_cast<long double>(predictor.TotalBias) + n;

        // Every symbol without a child gets the count-0 estimate first.
        const double unseenQ = Stored(CountBias / total);
        const double unseenL = Stored(Log2(unseenQ));
        for (uint32_t i = 0; i < alphabet; ++i) {
            prevCost[i] = cost[i];
            const double h = Stored(static_cast<long double>(cost[i]) + d);
            long double e = static_cast<long double>(node.OwnCost) - unseenL;
            if (!top) e = e * w + complement * h;
            cost[i] = Stored(e);
        }
        for (NodeIndex c = node.Link; c != NoNode;) {
            const TreeNode& child = Node(model, c);
            const uint32_t s = Sym(child);
            const double h = Stored(static_cast<long double>(prevCost[s]) + d);
            const double q = Stored((Count(child) + static_cast<long double>(CountBias)) / total);
            const double l = Stored(Log2(q));
            long double e = static_cast<long double>(node.OwnCost) - l;
            if (!top) e = e * w + complement * h;
            cost[s] = Stored(e);
            c = NextSibling(child);
        }
        upperMix = node.MixCost;
    }
}
