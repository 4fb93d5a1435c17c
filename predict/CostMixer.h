// The cost mixer's tables: the exact costs, or enclosures of them, for every symbol. What
// fills them is in CostMixer.cpp; the quantiser reads them.
#pragma once

#include <cstdint>

#include "predict/PredictorTables.h"

namespace ostr {

struct Predictor;

// How often a way of enclosing the costs that may be left out has lately decided the bytes it
// was tried on.
struct TierRecord {
    uint32_t Tries = 0;
    uint32_t Decided = 0;
    uint32_t Skipped = 0;
};
// Worth trying while it has lately decided at least half the bytes it was tried on, and one
// time in 16 besides, so that the record follows the input.
bool WorthTrying(const TierRecord& record);
void RecordTry(TierRecord& record, bool decided);

// The quantiser pads the tables to a multiple of four cells, beyond the alphabet.
struct MixerTables {
    double Cost[FullAlphabetSize];     // code length in bits of each symbol; lower is likelier
    double PrevCost[FullAlphabetSize]; // the mixture of the orders above the current one
    // The enclosures: the exact cost lies in [Cost, CostHigh], and the mixture of the orders
    // above in [PrevCost, PrevCostHigh].
    double CostHigh[FullAlphabetSize];
    double PrevCostHigh[FullAlphabetSize];
    // Symbols that are no child of any context mixed so far all carry one cost, ClassCost, so
    // the mixer works that class out once per order and only visits the Touched symbols: the
    // children of the contexts processed so far. The quantiser reuses the class's share.
    double ClassCost = 0.0;
    uint32_t TouchedCount = 0;
    uint8_t Touched[FullAlphabetSize];
    bool IsTouched[FullAlphabetSize];
    // For MixSelectedCostBounds: each symbol's gain in the relative tier; the symbols whose
    // gain is SelectedFrom or more are mixed cell by cell.
    double Gain[FullAlphabetSize];
    double SelectedFrom = 0.0;
    // For the prediction: the selected enclosures, and every symbol's after selected ones with
    // open cells, seeded without and with the exact class.
    TierRecord SelectedTries[2];
    TierRecord AllAfterOpen[2];
};

// Clears `costs` and fills Cost from the model's active contexts, highest order first.
void MixCosts(Predictor& predictor, Model& model, MixerTables& costs);
// Fills [Cost, CostHigh] with enclosures of what MixCosts gives, cell by cell.
void MixCostBounds(Predictor& predictor, Model& model, MixerTables& costs);

// The orders from SeededFrom up are far more often the ones with few children and small
// running costs, whose roundings the relative tier bounds closely; below them the running costs
// grow with the input, and so do their roundings. So the cell-by-cell enclosures are needed
// only there.
constexpr uint32_t SeededFrom = 2;
// Where the seeded enclosures start, at order SeededFrom: every symbol with a deep gain lies
// within Spread of Class less the gain, rescaled to that order's weight, and the class itself
// within ClassSpread of Class.
struct DeepSeed {
    double Class;
    double Spread;
    double ClassSpread;
};
// The seed for this byte, from the relative tier's deep gains (MixRelativeCosts has run for
// it). The class's cost there comes from the relative tier too, or with `exactClass` from the
// exact mixer's chain for it alone: one step per order, and closer. False, with no seed, where
// there are no orders above SeededFrom (or, without `exactClass`, no usable width).
bool MakeSeed(Predictor& predictor, const Model& model, bool exactClass, DeepSeed& seed);
// Fills [Cost, CostHigh] with enclosures of what MixCosts gives: cell by cell below SeededFrom,
// from the seed above. Wider than MixCostBounds', and quicker where many orders are active.
void MixSeededCostBounds(Predictor& predictor, Model& model, MixerTables& costs,
                         const DeepSeed& seed);

// A frequency moves with its share, and the shares far below the largest move the sum by little:
// where the running costs are large, what decides the frequencies is mostly the exactness of
// the few likeliest symbols' costs. So the selected enclosures mix these alone cell by cell:
// the symbols whose share the relative tier puts within 2^-SelectedRange of the largest. The
// others take the relative tier's enclosures, wider, in the cells that weigh least.
constexpr double SelectedRange = 10.0;
// Picks those symbols for this byte, from the relative tier's gains (MixRelativeCosts has run
// for it); before MixSelectedCostBounds.
void SelectLikeliestSymbols(const Predictor& predictor, MixerTables& costs);
// MixSeededCostBounds' enclosures for the selected symbols, exactly, and the relative tier's
// for all others.
void MixSelectedCostBounds(Predictor& predictor, Model& model, MixerTables& costs,
                           const DeepSeed& seed);
// Whether every selected symbol's enclosure is one value, its exact cost.
bool SelectedCostsExact(const MixerTables& costs, uint32_t alphabet);

} // namespace ostr
