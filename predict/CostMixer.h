// The cost mixer's tables: the exact costs, or enclosures of them, for every symbol. What
// fills them is in CostMixer.cpp; the quantiser reads them.
#pragma once

#include <cstdint>

#include "predict/PredictorTables.h"

namespace ostr {

struct Predictor;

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
// Fills [Cost, CostHigh] with enclosures of what MixCosts gives: cell by cell below SeededFrom,
// from the relative tier's deep gains above (MixRelativeCosts has run for this byte). Wider
// than MixCostBounds', and quicker where many orders are active. The class's cost there comes
// from the relative tier too, or with `exactClass` from the exact mixer's chain for it alone:
// one step per order, and closer. False, with nothing filled, where there are no orders above
// SeededFrom (or, without `exactClass`, no usable width).
bool MixSeededCostBounds(Predictor& predictor, Model& model, MixerTables& costs, bool exactClass);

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
// for all others. False where MixSeededCostBounds would be.
bool MixSelectedCostBounds(Predictor& predictor, Model& model, MixerTables& costs, bool exactClass);
// Whether every selected symbol's enclosure is one value, its exact cost.
bool SelectedCostsExact(const MixerTables& costs, uint32_t alphabet);

} // namespace ostr
