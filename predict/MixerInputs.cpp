// What the fast mixers read instead of exact logarithms: tabled log2 terms of counts and
// totals, and the children of the active contexts gathered in one pass.
#include <cassert>

#include "model/Numeric.h"
#include "predict/Predict.h"

namespace ostr {

// The stored log2 of the double nearest count + CountBias.
static double StoredCountLog2(uint32_t count) {
    return StoredLog2(Stored(count + Extended(CountBias)));
}

double MakeCountLog2Term(Predictor& predictor, uint32_t count) {
    if (count < LogTableSize) return predictor.Tables.CountLog2Table[count];
    if (count < LargeLog2Limit && predictor.Logs.LargeCountLog2) {
        double& value = predictor.Logs.LargeCountLog2.get()[count - LogTableSize];
        if (value == 0.0) value = StoredCountLog2(count);
        return value;
    }
    LargeLog2Entry& entry = predictor.Logs.HugeCountLog2[count & (LargeLog2Entries - 1)];
    if (entry.Key != count) {
        entry.Key = count;
        entry.Value = StoredCountLog2(count);
    }
    return entry.Value;
}

// log2(n + TotalBias), within the same bound.
double TotalLog2Term(const Predictor& predictor, int32_t n) {
    if (static_cast<uint32_t>(n) < LogTableSize) return predictor.Tables.TotalLog2Table[n];
    return StoredLog2(Stored(n + Extended(predictor.Tables.TotalBias)));
}

// Finds the Sym and Count words of every active context's children: in the context's child
// block when it has one, else copied from its list into the predictor's buffer. With blocks
// from two children on, such a list holds one child at most, whose line was asked for when
// the context was found; no active context is deferred once ExpandDeferred has run.
static_assert(ChildBlockThreshold == 2, "a context without a block has one child at most");

void GatherChildren(Predictor& predictor, const Model& model, uint32_t orders) {
    uint32_t* const buffer = predictor.Gathered.ChildBuffer.data();
    const TreeNode* const nodes = model.Pool.Nodes;
    for (uint32_t k = 0; k < orders; ++k) {
        const TreeNode& node = *model.ContextTable[k];
        if (const uint32_t block = node.Block) {
            GatherBlock(predictor.Gathered, model, k, block);
            continue;
        }
        assert(!IsDeferred(node));
        uint32_t* const word = buffer + k * ChildBlockThreshold;
        predictor.Gathered.Children[k] = word;
        if (node.Link == NoNode) {
            word[0] = 0; // no child: sym 0 with a count of 0
            predictor.Gathered.ChildCount[k] = 0;
            continue;
        }
        const TreeNode& child = nodes[node.Link];
        assert(NextSibling(child) == NoNode); // longer lists have blocks
        word[0] = child.SymCount;
        predictor.Gathered.ChildCount[k] = 1;
    }
}

void FillLog2Tables(Predictor& predictor) {
    for (uint32_t i = 0; i < LogTableSize; ++i) {
        predictor.Tables.CountLog2Table[i] = StoredCountLog2(i);
        predictor.Tables.TotalLog2Table[i] =
            StoredLog2(Stored(i + Extended(predictor.Tables.TotalBias)));
    }
    for (uint32_t i = 0; i < LogTableSize; ++i)
        predictor.Tables.CountGainTable[i] =
            predictor.Tables.CountLog2Table[i] - predictor.Tables.CountLog2Table[0];
}

} // namespace ostr
