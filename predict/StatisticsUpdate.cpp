// The statistics update after a byte is coded: each active context's own, carried and mixed
// costs, from the highest order down. Counts and the trie's shape are ContextUpdate's.
#include <algorithm>

#include "model/Numeric.h"
#include "predict/Predict.h"

void UpdateStatistics(Predictor& predictor, Model& model, uint32_t symbol) {
    const uint32_t orders = model.ActiveOrders;
    long double mixed = 0.0L; // J: the mixed cost of the order above, never rounded
    double previousMix = 0.0; // P: that order's MixCost before this update
    for (uint32_t k = orders; k-- > 0;) {
        TreeNode& node = *model.ContextTable[k];
        // Only the first child is looked at: a later child for the symbol counts as unseen.
        uint32_t v = 0;
        if (node.Link != NoNode) {
            const TreeNode& first = Node(model, node.Link);
            if (Sym(first) == symbol) v = Count(first);
        }
        const double x = Stored((mixed - previousMix) + node.UpperCost);
        node.UpperCost = x;
        const int32_t n = static_cast<int32_t>(Count(node)) - 1;
        // The root's totals never repeat: its ratios stay out of the cache, as in the mixer.
        const double l = k == 0 ? UncachedCountLog2(predictor, v, n) : CountLog2(predictor, v, n);
        const long double own = static_cast<long double>(node.OwnCost) - l;
        long double mix = own;
        if (k != orders - 1) {
            const double w = OrderWeight[std::min<uint32_t>(k, 4)];
            mix = own * w + (1.0L - w) * x;
        }
        node.OwnCost = Stored(own);
        previousMix = node.MixCost;
        node.MixCost = Stored(mix);
        mixed = mix;
    }
}
