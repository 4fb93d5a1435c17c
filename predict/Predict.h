// Prediction: per-symbol costs from the active contexts, their mixing across orders, the
// running statistics kept in the nodes, and the conversion of costs into frequencies.
// The trie itself and how it grows are model/'s; the range coder sees only the frequencies.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/Model.h"
#include "predict/Prediction.h"

// Weight of an order's own estimate against the mixture of the orders above, by min(order, 4).
constexpr double OrderWeight[5] = {0.08, 0.14, 0.28, 0.35, 0.38};
// Added to every symbol's count in a context's estimate.
constexpr double CountBias = 0.005;
// Added to a context's total: CountBias for each symbol of the alphabet, so a context seen once
// gives every symbol log2(alphabet size) bits. 0.615 = 123 x 0.005, 1.28 = 256 x 0.005.
constexpr double ClassicTotalBias = 0.615;
constexpr double FullTotalBias = 1.28;
// FrequencyScale as the double the quantiser computes with.
constexpr double FreqScale = FrequencyScale;
// The first value the lowest-cost search compares against.
constexpr double CostCeiling = 1e100;

// log2 of a context's estimate for a count, keyed on the exact inputs: the same (count, n)
// always gives the same bits, so a hit returns exactly what the computation would. The unseen
// estimates have a table of their own (UnseenLog2Limit); for the rest, 2^11 entries (32 KiB)
// leave book1 1.17 logarithms per byte to work out where twice as many left 1.07, and take
// half the room in the nearest cache.
constexpr uint32_t CountLog2CacheBits = 11;
// log2 of a large count plus CountBias, by count, made when first asked for: counts from
// LogTableSize up to this. A symbol's count in the root passes every value on its way up, and
// the common symbols pass the same ones, so each is worked out once for many uses.
constexpr uint32_t LargeLog2Limit = 1u << 20;
// The same beyond, keyed on the count.
constexpr uint32_t LargeLog2Entries = 1024;
struct LargeLog2Entry {
    uint32_t Key = 0; // never a large count
    double Value = 0.0;
};
// Counts and totals below this take their log2 terms from a table.
constexpr uint32_t LogTableSize = 4096;

// log2 of the unseen estimate, CountBias / (n + TotalBias), by the context's n, for n below
// this; made when first asked for. It depends on n alone, and the root, whose n grows by one
// with every byte, passes every value before any other context reaches it; the statistics
// update makes the root's own a few bytes ahead. On book1 the logarithms worked out per byte
// go from 3.8 to 1.2 with it. Beyond the limit only the lowest orders' contexts reach, and
// the table would take memory for little.
constexpr uint32_t UnseenLog2Limit = 1u << 20;

// A symbol's place in a list when the list does not have it.
constexpr uint16_t NoListPosition = 0xFFFF;

struct CountLog2Entry {
    uint64_t Key = ~uint64_t{0}; // count << 32 | n; no real key has every bit set
    double Value = 0.0;
};

// One run's prediction tables. Call order per byte: PredictFrequencies, (coding),
// UpdateStatistics. Only the first AlphabetSize cells of each table are used, and the
// quantiser's padding beyond them.
struct Predictor {
    uint32_t AlphabetSize = ClassicAlphabetSize;
    // The quantiser's estimates use AVX2 where the processor has it; the frequencies are the
    // same either way.
    bool UseAvx2 = false;
    // And the relative tier's take fused multiply-adds where it also has those.
    bool UseFma = false;
    // The statistics update takes its logarithms four at a time where the processor can.
    bool WideLog2 = false;
    double TotalBias = ClassicTotalBias;
    // The quantiser pads the tables to a multiple of four cells, beyond the alphabet.
    double Cost[FullAlphabetSize];        // code length in bits of each symbol; lower is likelier
    double PrevCost[FullAlphabetSize];    // the mixture of the orders above the current one
    double Share[FullAlphabetSize];       // 2^(lowest cost - cost), in (0, 1], or an estimate
    uint32_t FreqTable[FullAlphabetSize]; // each at least 1
    uint32_t Total = 0;                   // sum of FreqTable

    // Symbols that are no child of any context mixed so far all carry one cost, ClassCost, so
    // the mixer works that class out once per order and only visits the Touched symbols: the
    // children of the contexts processed so far. The quantiser reuses the class's share.
    double ClassCost = 0.0;
    uint32_t TouchedCount = 0;
    uint8_t Touched[FullAlphabetSize];
    bool IsTouched[FullAlphabetSize];

    CountLog2Entry CountLog2Cache[1u << CountLog2CacheBits];

    // The fast mixer's enclosures: the exact cost lies in [Cost, CostHigh], and the mixture of
    // the orders above in [PrevCost, PrevCostHigh]. Spread is the quantiser's per-cell bound.
    double CostHigh[FullAlphabetSize];
    double PrevCostHigh[FullAlphabetSize];
    double Spread[FullAlphabetSize];
    // The relative mixer's result: every symbol's cost is that of the unseen class less its
    // gain (0 for the class itself), within GainWidth either way, the same for every cell. The
    // gain is the sum of three parts: the kept terms of the root and of the order-1 context
    // (KeptTerms, below), and the terms of the orders above them, summed in DeepGain for the
    // DeepCount symbols of DeepSymbols and 0 for all others.
    const double* KeptTerms[2];
    double DeepGain[FullAlphabetSize];
    uint8_t DeepSymbols[FullAlphabetSize + 4]; // and room for a vector's padding beyond them
    uint32_t DeepCount = 0;
    double GainWidth = 0.0;
    // Estimates of 2^gain for each part, whose product is the share the relative tier
    // estimates: KeptShares beside KeptTerms, and DeepShare, 1 but for the DeepSymbols. A
    // kept share is made when its term is, so only the few deep gains take a power of two per
    // byte. Where an order has no kept terms, its rows are NoTerms and UnitShares: 0 and 1 in
    // every cell, but UnitShares is 0 in the quantiser's padding beyond the alphabet.
    const double* KeptShares[2];
    double DeepShare[FullAlphabetSize];
    double NoTerms[FullAlphabetSize];
    double UnitShares[FullAlphabetSize];
    // The relative tier's groups of four cells (see EstimateRelativeFrequencies): those it
    // works out and those that copy ClassGroup's frequencies, by group number, and the
    // RootKnown they were chosen for (~0 for every group). Seen marks the bytes coded so far.
    uint8_t EstimateGroups[FullAlphabetSize / 4];
    uint8_t CopiedGroups[FullAlphabetSize / 4];
    uint8_t AllGroups[FullAlphabetSize / 4]; // 0, 1, 2, ...
    uint32_t EstimateGroupCount = 0;
    uint32_t CopiedGroupCount = 0;
    uint32_t ClassGroup = 0;
    uint32_t GroupsMadeFor = ~0u - 1; // none yet
    bool Seen[FullAlphabetSize];
    uint32_t SeenCount = 0;
    // The root's weighted terms by symbol, kept from byte to byte: made for the first
    // RootKnown children of its list, and each symbol's place in that list (NoListPosition for
    // none). RootShare holds their estimated powers of two, 0 in the quantiser's padding.
    // LastSymbol is the symbol coded last, whose count has changed since (none before the
    // first).
    double RootGain[FullAlphabetSize];
    double RootShare[FullAlphabetSize];
    uint16_t RootPosition[FullAlphabetSize];
    uint32_t RootKnown = 0;
    uint32_t LastSymbol = FullAlphabetSize;
    // The same for every order-1 context, by its symbol: rows of FullAlphabetSize cells, the
    // length of each row's part made, and the symbol coded when the context was last active
    // (FullAlphabetSize for none since its terms were last brought up to date).
    std::vector<double> Order1Gain;
    std::vector<double> Order1Share;
    std::vector<uint16_t> Order1Position;
    uint32_t Order1Known[FullAlphabetSize];
    uint32_t Order1Dirty[FullAlphabetSize];
    // WeightLeft[k] = (1 - w_0) ... (1 - w_{k-1}), the weight left to order k and above, and
    // OrderWeightOf[k] = WeightLeft[k] w_k, the weight of order k's own estimate below the top.
    double WeightLeft[ContextSlots + 1];
    double OrderWeightOf[ContextSlots + 1];
    // 1 - w formed in extended precision, by min(order, 4).
    long double ExtendedRest[5];
    // log2(CountBias) - e for e = 0 to 31: the unseen estimate's log2 in a context whose
    // total's log2 is taken as its binary exponent e.
    double RoughUnseenLog2[32];
    // Stored log2(i + CountBias) and log2(i + TotalBias), and the same for larger counts.
    double CountLog2Table[LogTableSize];
    double TotalLog2Table[LogTableSize];
    double CountGainTable[LogTableSize]; // CountLog2Table[i] - CountLog2Table[0]
    // 0 where not made yet: every such log2 is below 0. Taken zeroed from the system, shared by
    // copies and absent where refused, as LargeCountLog2 below.
    std::shared_ptr<double> UnseenLog2;
    // Every n from the next byte's root n up to, not including, this one is in the table: see
    // UpdateStatistics.
    uint32_t UnseenAhead = 0;
    // 0 where not made yet: log2 of a count of LogTableSize or more is at least 12. Taken
    // zeroed from the system, so that only the pages counts reach are ever touched, and shared
    // by copies of the predictor, since its values depend on nothing else. Where the memory is
    // refused there is none, and those counts go to HugeCountLog2 too.
    std::shared_ptr<double> LargeCountLog2;
    LargeLog2Entry HugeCountLog2[LargeLog2Entries];
    // The SymCount words of each active context's children, in list order: ChildCount[k] of
    // them at Children[k], which points into the model's child block or into ChildBuffer.
    const uint32_t* Children[ContextSlots];
    uint32_t ChildCount[ContextSlots];
    const NodeIndex* ChildNodes[ContextSlots]; // the node indices beside a block's words, or null
    std::vector<uint32_t> ChildBuffer;         // ChildBlockThreshold words per order
};

void InitPredictor(Predictor& predictor, uint32_t alphabetSize);

// Fills FreqTable and Total for the next symbol from the model's active contexts: from the
// relative costs' enclosures when they decide every frequency, else from the closer
// enclosures of MixCostBounds, else from the exact costs. Each way gives the same table.
void PredictFrequencies(Predictor& predictor, Model& model);

// Clears Cost and fills it from the model's active contexts, highest order first.
void MixCosts(Predictor& predictor, Model& model);
// Fills [Cost, CostHigh] with enclosures of what MixCosts gives, cell by cell.
void MixCostBounds(Predictor& predictor, Model& model);
// Fills the gains and GainWidth: enclosures of what MixCosts gives less one constant, the
// same for every cell; wider than MixCostBounds', and much quicker.
void MixRelativeCosts(Predictor& predictor, Model& model);
// Those enclosures cell by cell: the cost less the constant lies in [low, high].
void RelativeCostBounds(const Predictor& predictor, double* low, double* high);

// The fast mixers' inputs. log2(count + CountBias) and log2(n + TotalBias), each within
// 2^-53 (|result| + 1.45) of the true value: stored log2 of the nearest double.
void FillLog2Tables(Predictor& predictor);
double CountLog2Term(Predictor& predictor, uint32_t count);
double TotalLog2Term(const Predictor& predictor, int32_t n);
// Points Children[k] and ChildCount[k] at the children of every active order's context.
void GatherChildren(Predictor& predictor, const Model& model, uint32_t orders);
// Turns Cost into FreqTable and Total.
void QuantiseFrequencies(Predictor& predictor);
// The lowest cost of the table, and the quantiser's exact path, which works out every share:
// QuantiseFrequencies takes it only when its estimate cannot decide a frequency.
double LowestCost(const Predictor& predictor);
void QuantiseFrequenciesExactly(Predictor& predictor, double lowest);
// Brings the running costs of the active contexts up to date for the coded symbol. It reads the
// children that the prediction for this byte gathered.
void UpdateStatistics(Predictor& predictor, Model& model, uint32_t symbol);

// log2((count + CountBias) / (n + TotalBias)), the quotient and the logarithm each stored.
double CountLog2(Predictor& predictor, uint32_t count, int32_t n);
// The stored quotient alone, and the cache on its own: a lookup that fails when the cache does
// not hold the pair, and a store.
double CountRatio(const Predictor& predictor, uint32_t count, int32_t n);
inline CountLog2Entry& CountLog2CacheEntry(Predictor& predictor, uint64_t key) {
    return predictor.CountLog2Cache[(key * 0x9E3779B97F4A7C15u) >> (64 - CountLog2CacheBits)];
}
inline uint64_t CountLog2CacheKey(uint32_t count, int32_t n) {
    return static_cast<uint64_t>(count) << 32 | static_cast<uint32_t>(n);
}
// Where the unseen estimate's log2 for n is kept, or null beyond the table or without one.
inline double* UnseenLog2Slot(Predictor& predictor, int32_t n) {
    return predictor.UnseenLog2 && static_cast<uint32_t>(n) < UnseenLog2Limit
               ? predictor.UnseenLog2.get() + n
               : nullptr;
}
inline bool FindCountLog2(Predictor& predictor, uint32_t count, int32_t n, double& value) {
    const uint64_t key = CountLog2CacheKey(count, n);
    const CountLog2Entry& entry = CountLog2CacheEntry(predictor, key);
    value = entry.Value;
    return entry.Key == key;
}
inline void KeepCountLog2(Predictor& predictor, uint32_t count, int32_t n, double value) {
    const uint64_t key = CountLog2CacheKey(count, n);
    CountLog2Entry& entry = CountLog2CacheEntry(predictor, key);
    entry.Key = key;
    entry.Value = value;
}
// The same without the cache: for the root, whose total grows by one with every byte, so its
// ratios never repeat and would only push out the ones that do.
double UncachedCountLog2(const Predictor& predictor, uint32_t count, int32_t n);

// One run's model of the bytes so far: the trie and the predictor over it.
struct ByteModel {
    ::Model Model;
    ::Predictor Predictor;
};
