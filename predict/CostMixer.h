// The cost mixer's tables: the exact costs, or enclosures of them, for every symbol. What
// fills them is in CostMixer.cpp; the quantiser reads them.
#pragma once

#include <cstdint>

#include "predict/PredictorTables.h"

namespace ostr {

struct Predictor;

// The cell past the alphabet in PrevCost and PrevCostHigh, which holds the class's cost there.
constexpr uint32_t AboveClassCell = FullAlphabetSize;

// The quantiser pads the tables to a multiple of four cells, beyond the alphabet.
struct MixerTables {
    double Cost[FullAlphabetSize]; // code length in bits of each symbol; lower is likelier
    // The mixture of the orders above the current one, and in AboveClassCell the class's, so
    // that a child takes its cost from above without a branch on whether it is touched.
    double PrevCost[FullAlphabetSize + 1];
    // The enclosures: the exact cost lies in [Cost, CostHigh], and the mixture of the orders
    // above in [PrevCost, PrevCostHigh].
    double CostHigh[FullAlphabetSize];
    double PrevCostHigh[FullAlphabetSize + 1];
    // Symbols that are no child of any context mixed so far all carry one cost, ClassCost, so
    // the mixer works that class out once per order and only visits the Touched symbols: the
    // children of the contexts processed so far. The quantiser reuses the class's share.
    double ClassCost = 0.0;
    uint32_t TouchedCount = 0;
    uint8_t Touched[FullAlphabetSize + 1]; // and room for a write past the last
    bool IsTouched[FullAlphabetSize];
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
// from the exact mixer's chain for it alone, one step per order. False, with nothing filled,
// where there are no orders above SeededFrom.
// With `fine`, the same from RelativeTier::FineFrom rather than SeededFrom, cell by cell
// through the orders between; false, with nothing filled, where there is no FineFrom.
bool MixSeededCostBounds(Predictor& predictor, Model& model, MixerTables& costs, bool fine = false);

// The likeliest symbols: those whose relative gain is within this of the largest one's, whose
// shares are within 2^-10 of its share. They carry most of the total, and the relative tier's
// roundings leave their frequencies undecided most often.
constexpr double SelectedGainRange = 10.0;
// Fills [Cost, CostHigh] with enclosures of what MixCosts gives less one constant, the class's
// exact cost: as MixSeededCostBounds does for the likeliest symbols, listed in Touched, and
// from the relative tier's gains for every other one (QuantiserTables::OtherWidth). Much quicker
// than MixSeededCostBounds where the low orders have many children. False, with nothing filled,
// where there are no orders above SeededFrom. MixRelativeCosts has run for this byte.
// With `fine`, after a call without it for this byte, only the likeliest symbols' cells are
// made again, from the relative tier's enclosures at RelativeTier::FineFrom rather than at
// SeededFrom and through the orders between; false, with nothing changed, where there is no
// FineFrom.
bool MixSelectedCostBounds(Predictor& predictor, Model& model, MixerTables& costs,
                           bool fine = false);

} // namespace ostr
