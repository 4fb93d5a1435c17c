// What the mixers read besides the trie: the logarithms kept by count, and the children of the
// active contexts gathered in one pass. Kept across bytes, and shared by every tier.
#pragma once

#include <array>
#include <cstdint>

#include "model/Blocks.h"
#include "model/Model.h"
#include "predict/PredictorTables.h"

namespace ostr {

struct Predictor;

struct CountLog2Entry {
    uint64_t Key = ~uint64_t{0}; // count << 32 | n; no real key has every bit set
    double Value = 0.0;
};

// A table of doubles taken zeroed from the run's memory; the system's touches no page before
// it is used.
using ZeroedDoubles = Block<double>;

struct LogarithmTables {
    CountLog2Entry CountLog2Cache[1u << CountLog2CacheBits];
    // 0 where not made yet: every such log2 is below 0. Absent where the memory was refused,
    // as LargeCountLog2 below.
    ZeroedDoubles UnseenLog2;
    // Every n from the next byte's root n up to, not including, this one is in the table: see
    // UpdateStatistics.
    uint32_t UnseenAhead = 0;
    // The root's unseen estimate's log2 beyond the table, for the one n it was last made for:
    // the root's n moves by one a byte, and every tier and the update ask for the same one.
    int32_t RootUnseenN = -1;
    double RootUnseenLog2 = 0.0;
    // 0 where not made yet: log2 of a count of LogTableSize or more is at least 12. Only the
    // pages counts reach are ever touched. Where the memory is refused there is none, and
    // those counts go to HugeCountLog2 too.
    ZeroedDoubles LargeCountLog2;
    LargeLog2Entry HugeCountLog2[LargeLog2Entries];
};

// The SymCount words of each active context's children, in list order: ChildCount[k] of them
// at Children[k], which points into the model's child block or into ChildBuffer. The
// statistics update reads what the prediction for the same byte gathered.
struct GatheredChildren {
    const uint32_t* Children[ContextSlots];
    uint32_t ChildCount[ContextSlots];
    std::array<uint32_t, ContextSlots * ChildBlockThreshold> ChildBuffer; // per order
};

// log2(count + CountBias) and log2(n + TotalBias), each within 2^-53 (|result| + 1.45) of the
// true value: stored log2 of the nearest double.
void FillLog2Tables(Predictor& predictor);
// The count's term where no table holds it yet: made, and kept where a table has room
// (CountLog2Term, in Predict.h, looks it up).
double MakeCountLog2Term(Predictor& predictor, uint32_t count);
double TotalLog2Term(const Predictor& predictor, int32_t n);
// Points Children[k] and ChildCount[k] at the children of every active order's context.
void GatherChildren(Predictor& predictor, const Model& model, uint32_t orders);
// The same for the context of order k, whose children are in `block`. The block's first line
// was asked for when the context was found; its node indices, which the context update reads,
// may lie on the next.
inline void GatherBlock(GatheredChildren& gathered, const Model& model, uint32_t k,
                        uint32_t block) {
    const NodeIndex* const nodes = ChildBlockNodes(model, block);
    const uint32_t* const words = ChildBlockWords(model, block);
    const uint32_t size = ChildBlockSize(model, block);
    // The words are read once every order is gathered, and the node of the coded byte's child
    // after the byte is coded: the lines beyond the header's are asked for now.
    for (uint32_t j = 16 - ChildBlockHeader; j < size; j += 16)
        __builtin_prefetch(words + j);
    for (uint32_t j = 0; j < size; j += 16)
        __builtin_prefetch(nodes + j);
    gathered.Children[k] = words;
    gathered.ChildCount[k] = size;
}

// log2((count + CountBias) / (n + TotalBias)), the quotient and the logarithm each stored.
double CountLog2(Predictor& predictor, uint32_t count, int32_t n);
// The stored quotient alone.
double CountRatio(const AlphabetTables& tables, uint32_t count, int32_t n);
// The same without the cache: for the root, whose total grows by one with every byte, so its
// ratios never repeat and would only push out the ones that do.
double UncachedCountLog2(const AlphabetTables& tables, uint32_t count, int32_t n);

// The root's unseen estimate's log2: from the table, or beyond it from RootUnseenLog2.
double RootUnseenLog2(Predictor& predictor, int32_t n);

// The cache on its own: a lookup that fails when the cache does not hold the pair, and a
// store.
inline CountLog2Entry& CountLog2CacheEntry(LogarithmTables& logs, uint64_t key) {
    return logs.CountLog2Cache[(key * 0x9E3779B97F4A7C15u) >> (64 - CountLog2CacheBits)];
}
inline uint64_t CountLog2CacheKey(uint32_t count, int32_t n) {
    return static_cast<uint64_t>(count) << 32 | static_cast<uint32_t>(n);
}
inline bool FindCountLog2(LogarithmTables& logs, uint32_t count, int32_t n, double& value) {
    const uint64_t key = CountLog2CacheKey(count, n);
    const CountLog2Entry& entry = CountLog2CacheEntry(logs, key);
    value = entry.Value;
    return entry.Key == key;
}
inline void KeepCountLog2(LogarithmTables& logs, uint32_t count, int32_t n, double value) {
    const uint64_t key = CountLog2CacheKey(count, n);
    CountLog2Entry& entry = CountLog2CacheEntry(logs, key);
    entry.Key = key;
    entry.Value = value;
}
// Where the unseen estimate's log2 for n is kept, or null beyond the table or without one.
inline double* UnseenLog2Slot(LogarithmTables& logs, int32_t n) {
    return logs.UnseenLog2 && static_cast<uint32_t>(n) < UnseenLog2Limit ? logs.UnseenLog2.get() + n
                                                                         : nullptr;
}

} // namespace ostr
