// The relative tier's state: costs relative to the class of unseen symbols, with the terms of
// the root and of every order-1 context kept from byte to byte. Filled by RelativeCosts.cpp,
// read by the quantiser's relative estimates.
#pragma once

#include <cstdint>

#include "model/Blocks.h"
#include "predict/PredictorTables.h"

namespace ostr {

struct Predictor;

// The lowest order whose rounding bound is taken together with those of all orders above it,
// from bounds on their magnitudes: the weight left to it is (1 - w_0) ... (1 - w_23), about
// 2^-15, and it falls by 0.62 with every order from there. Every order from it up has the same
// w.
constexpr uint32_t BulkBoundFrom = 24;
static_assert(BulkBoundFrom >= 4, "the orders bounded together share one weight");

// Where the orders' roundings are small enough for the likeliest symbols' enclosures to start
// from the relative tier's (RelativeTier::FineFrom), and how far from the root that may be.
constexpr double FineRounding = 0x1p-34;
constexpr uint32_t FineFromLimit = 12;

// One context's kept terms by symbol: what RefreshKeptTerms keeps up to date.
struct KeptRow {
    double* Terms;      // the weighted gain over the unseen estimate
    double* Shares;     // its estimated power of two
    double* CountLog2;  // the count term it is made from
    uint16_t* Position; // the symbol's place in the child list
};

struct RelativeTier {
    // The result: every symbol's cost is that of the unseen class less its gain (0 for the
    // class itself), within GainWidth either way, the same for every cell. The gain is the sum
    // of three parts: the kept terms of the root and of the order-1 context (KeptTerms), and
    // the terms of the orders above them, summed in DeepGain for the DeepCount symbols of
    // DeepSymbols and 0 for all others.
    const double* KeptTerms[2];
    double DeepGain[FullAlphabetSize];
    uint8_t DeepSymbols[FullAlphabetSize + 4]; // and room for a vector's padding beyond them
    uint32_t DeepCount = 0;
    double GainWidth = 0.0;
    // The same bound for the orders from SeededFrom up alone, each chain of the exact mixer
    // against their mixture without roundings there: in units of that order's cost rather than
    // the final one's. Set where more orders than SeededFrom are active, which puts exactly
    // those orders' terms in DeepGain.
    double DeepWidth = 0.0;
    // The kept count terms (CountLog2Term) of the root's and the order-1 context's children
    // by symbol, current for the children gathered for this byte; set with DeepWidth.
    const double* KeptCountLog2[2];
    // Estimates of 2^gain for each part, whose product is the share the relative tier
    // estimates: KeptShares beside KeptTerms, and DeepShare, 1 but for the DeepSymbols. A kept
    // share is made when its term is, so only the few deep gains take a power of two per
    // byte. Where an order has no kept terms, its rows are the tables' NoTerms and UnitShares.
    const double* KeptShares[2];
    double DeepShare[FullAlphabetSize];
    // Seen marks the bytes coded so far.
    bool Seen[FullAlphabetSize];
    uint32_t SeenCount = 0;
    // The root's weighted terms by symbol, kept from byte to byte: made for the first
    // RootKnown children of its list, and each symbol's place in that list (NoListPosition for
    // none). RootShare holds their estimated powers of two, 0 in the quantiser's padding.
    // LastSymbol is the symbol coded last, whose count has changed since (none before the
    // first).
    double RootGain[FullAlphabetSize];
    double RootShare[FullAlphabetSize];
    double RootCountLog2[FullAlphabetSize];
    uint16_t RootPosition[FullAlphabetSize];
    uint32_t RootKnown = 0;
    uint32_t LastSymbol = FullAlphabetSize;
    // The same for every order-1 context, by its symbol: rows of FullAlphabetSize cells, the
    // length of each row's part made, and the symbol coded when the context was last active
    // (FullAlphabetSize for none since its terms were last brought up to date).
    Block<double> Order1Gain;
    Block<double> Order1Share;
    Block<double> Order1CountLog2;
    Block<uint16_t> Order1Position;
    uint32_t Order1Known[FullAlphabetSize];
    uint32_t Order1Dirty[FullAlphabetSize];
    // DeepWidth's bound for the orders from FineFrom up, the lowest order from SeededFrom to
    // FineFromLimit, below the top, whose roundings and those of every order above it come to
    // at most FineRounding in the final cost (0 where none does). In a large text the running
    // costs of the first few orders, not only of the root's and order 1's, grow so large that
    // the likeliest symbols are better worked out through them all.
    uint32_t FineFrom = 0;
    double FineWidth = 0.0;
};

// Fills the gains and GainWidth: enclosures of what MixCosts gives less one constant, the same
// for every cell; wider than MixCostBounds', and much quicker.
void MixRelativeCosts(Predictor& predictor, Model& model);
// Those enclosures cell by cell: the cost less the constant lies in [low, high].
void RelativeCostBounds(const Predictor& predictor, double* low, double* high);

} // namespace ostr
