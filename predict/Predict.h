// Prediction's internals, put together: one run's predictor as a record of the records each
// stage owns, and the stages that read more than one of them. The face the coding loops see is
// Prediction.h.
#pragma once

#include <cstdint>

#include "model/Model.h"
#include "predict/CostMixer.h"
#include "predict/FrequencyQuantiser.h"
#include "predict/MixerInputs.h"
#include "predict/Prediction.h"
#include "predict/PredictorTables.h"
#include "predict/RelativeCosts.h"

namespace ostr {

// One run's predictor. Call order per byte: PredictFrequencies, (coding), UpdateStatistics.
struct Predictor {
    AlphabetTables Tables;     // made once per alphabet
    PredictionCounts Counts;   // bytes by the tier that decided them
    LogarithmTables Logs;      // logarithms kept by count
    GatheredChildren Gathered; // the active contexts' children, for this byte
    MixerTables Mixer;         // the exact and enclosing mixers' costs
    RelativeTier Relative;     // the relative tier's kept terms and gains
    QuantiserTables Quantiser; // shares and frequencies
};

// Sets every table up for the alphabet, with the tables' memory from `memory`, which outlives
// the predictor. False when a table it needs is refused; a refused table of logarithms is done
// without.
bool InitPredictor(Predictor& predictor, uint32_t alphabetSize,
                   const MemoryProvider& memory = SystemMemory());

// Fills the frequencies for the next symbol from the model's active contexts: from the
// relative costs' enclosures when they decide every frequency, else from closer enclosures
// (MixSelectedCostBounds, MixSeededCostBounds, MixCostBounds, in that order), else from the
// exact costs. Each way gives the same table.
void PredictFrequencies(Predictor& predictor, Model& model);

// Brings the running costs of the active contexts up to date for the coded symbol, and moves
// the contexts on by it (the model's context update). It reads the children that the
// prediction for this byte gathered.
void UpdateStatistics(Predictor& predictor, Model& model, uint32_t symbol);

// log2(count + CountBias) for a child's count, within 2^-53 (|result| + 1.45) of it: the
// double nearest count + CountBias, then its stored log2; looked up once made.
inline double CountLog2Term(Predictor& predictor, uint32_t count) {
    if (count < LogTableSize) return predictor.Tables.CountLog2Table[count];
    if (count < LargeLog2Limit && predictor.Logs.LargeCountLog2) {
        const double value = predictor.Logs.LargeCountLog2[count - LogTableSize];
        if (value != 0.0) return value;
    }
    return MakeCountLog2Term(predictor, count);
}

// log2((count + CountBias) / CountBias), a child's gain over the unseen estimate.
inline double CountGainTerm(Predictor& predictor, uint32_t count) {
    return count < LogTableSize
               ? predictor.Tables.CountGainTable[count]
               : CountLog2Term(predictor, count) - predictor.Tables.CountLog2Table[0];
}

// One run's model of the bytes so far: the trie and the predictor over it.
struct ByteModel {
    ostr::Model Model;
    ostr::Predictor Predictor;
    const MemoryProvider* Memory = nullptr; // where this record and its tables came from
};

} // namespace ostr
