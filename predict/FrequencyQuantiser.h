// The quantiser's state: the shares it works out or estimates, the frequencies it gives, and
// the groups of cells its relative estimates take. What fills them is in
// FrequencyQuantiser.cpp.
#pragma once

#include <cstdint>

#include "predict/CostMixer.h"
#include "predict/PredictorTables.h"

namespace ostr {

struct Predictor;

struct QuantiserTables {
    double Share[FullAlphabetSize];       // 2^(lowest cost - cost), in (0, 1], or an estimate
    double Spread[FullAlphabetSize];      // the bound on each cell's estimate
    uint32_t FreqTable[FullAlphabetSize]; // each at least 1
    uint32_t Total = 0;                   // sum of FreqTable
    // The relative tier's groups of four cells (see EstimateRelativeFrequencies): those it
    // works out and those that copy ClassGroup's frequencies, by group number, and the
    // RootKnown they were chosen for (~0 for every group).
    uint8_t EstimateGroups[FullAlphabetSize / 4];
    uint8_t CopiedGroups[FullAlphabetSize / 4];
    uint32_t EstimateGroupCount = 0;
    uint32_t CopiedGroupCount = 0;
    uint32_t ClassGroup = 0;
    uint32_t GroupsMadeFor = ~0u - 1; // none yet
    // Share holds exactly 1 in every cell of CopiedGroups, as the likeliest symbols' tier reads
    // them: the relative tier's estimates leave those cells alone, the other tiers' do not.
    bool CopiedSharesUnit = false;
    // The sum of the relative tier's estimates for this byte, every cell's, where it made them.
    double RelativeSum = 0.0;
    // Share holds the relative tier's estimates of this byte's cells: 2^gain, for the groups
    // it worked out.
    bool RelativeShares = false;
    // The likeliest symbols' tier (MixSelectedCostBounds): every cell it did not choose lies
    // in [-gain - OtherWidth, -gain + OtherWidth] about the relative tier's gain; the chosen
    // cells' estimates, in the order of their list (their spreads in Spread); and whether it
    // failed on one of its chosen cells, too close to call on its own spread.
    double OtherWidth = 0.0;
    double SelectedShare[FullAlphabetSize];
    bool ChosenUndecided = false;
};

// Turns the mixer's Cost into FreqTable and Total.
void QuantiseFrequencies(Predictor& predictor);
// The lowest cost of a table, and the quantiser's exact path, which works out every share
// from `costs` into `out`: QuantiseFrequencies takes it only when its estimate cannot decide a
// frequency.
double LowestCost(const MixerTables& costs, uint32_t alphabetSize);
void QuantiseFrequenciesExactly(const MixerTables& costs, uint32_t alphabetSize, double lowest,
                                QuantiserTables& out);

} // namespace ostr
