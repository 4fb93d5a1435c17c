// The constants of the estimates and of the mixing, and the tables made from them once per
// alphabet, which every tier reads and none writes. The kept logarithms are MixerInputs.h's.
#pragma once

#include <cstdint>

#include "model/Extended.h"
#include "model/Model.h"
#include "predict/Prediction.h"

namespace ostr {

// Weight of an order's own estimate against the mixture of the orders above, by WeightIndex.
constexpr double OrderWeight[5] = {0.08, 0.14, 0.28, 0.35, 0.38};
// Orders of 4 and above share the last weight.
inline uint32_t WeightIndex(uint32_t order) {
    return order < 4 ? order : 4;
}
inline double WeightOf(uint32_t order) {
    return OrderWeight[WeightIndex(order)];
}
// 1 - w by WeightIndex, formed in extended precision from the weight's double, which makes it
// exact: the weights lie in [2^-4, 1/2), so 1 - w needs at most 57 significant bits. Made once,
// as the software Extended would otherwise subtract on every order.
inline const Extended OrderComplement[5] = {
    Extended(1.0) - OrderWeight[0], Extended(1.0) - OrderWeight[1], Extended(1.0) - OrderWeight[2],
    Extended(1.0) - OrderWeight[3], Extended(1.0) - OrderWeight[4]};
inline Extended ExtendedComplement(uint32_t order) {
    return OrderComplement[WeightIndex(order)];
}
// The double nearest 1 - w, for the estimates: a double subtraction is correctly rounded, so
// this is the stored form of ExtendedComplement, without a trip through extended precision.
inline double RoundedComplement(uint32_t order) {
    return 1.0 - WeightOf(order);
}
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
// hold nearly every pair that repeats, and take half the room in the nearest cache.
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
// update makes the root's own a few bytes ahead, so most unseen estimates' logarithms are
// looked up rather than worked out. Beyond the limit only the lowest orders' contexts reach,
// and the table would take memory for little.
constexpr uint32_t UnseenLog2Limit = 1u << 20;

// A symbol's place in a list when the list does not have it.
constexpr uint16_t NoListPosition = 0xFFFF;

// Made once per alphabet by InitPredictor; read-only afterwards. Only the first AlphabetSize
// cells of a table by symbol are used, and the quantiser's padding beyond them.
struct AlphabetTables {
    uint32_t AlphabetSize = ClassicAlphabetSize;
    double TotalBias = ClassicTotalBias;
    // The quantiser's estimates use AVX2 where the processor has it; the frequencies are the
    // same either way.
    bool UseAvx2 = false;
    // And the relative tier's take fused multiply-adds where it also has those.
    bool UseFma = false;
    // The statistics update takes its logarithms four at a time where the processor can.
    bool WideLog2 = false;
    // WeightLeft[k] = (1 - w_0) ... (1 - w_{k-1}), the weight left to order k and above, and
    // OrderWeightOf[k] = WeightLeft[k] w_k, the weight of order k's own estimate below the top.
    double WeightLeft[ContextSlots + 1];
    double OrderWeightOf[ContextSlots + 1];
    // (1 - w)^m for the weight the orders from BulkBoundFrom up share, each the product of the
    // one before and the rounded 1 - w.
    double BulkRestPower[ContextSlots + 1];
    // log2(CountBias) - e for e = 0 to 31: the unseen estimate's log2 in a context whose
    // total's log2 is taken as its binary exponent e.
    double RoughUnseenLog2[32];
    // Stored log2(i + CountBias) and log2(i + TotalBias), and the same for larger counts.
    double CountLog2Table[LogTableSize];
    double TotalLog2Table[LogTableSize];
    double CountGainTable[LogTableSize]; // CountLog2Table[i] - CountLog2Table[0]
    // Rows of 0 and of 1 in every cell, for an order that has no kept terms, but UnitShares is
    // 0 in the quantiser's padding beyond the alphabet.
    double NoTerms[FullAlphabetSize];
    double UnitShares[FullAlphabetSize];
    uint8_t AllGroups[FullAlphabetSize / 4]; // 0, 1, 2, ...: every group of four cells
};

} // namespace ostr
