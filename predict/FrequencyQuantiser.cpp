// The frequency quantiser: costs in bits become integer frequencies for the range coder,
// each at least 1. Which symbol is coded does not matter here; the coder picks its cell.
#include "model/Numeric.h"
#include "predict/Predict.h"

void QuantiseFrequencies(Predictor& predictor) {
    const uint32_t alphabet = predictor.AlphabetSize;
    const double* const cost = predictor.Cost;
    double lowest = CostCeiling;
    for (uint32_t i = 0; i < alphabet; ++i)
        if (cost[i] <= lowest) lowest = cost[i];

    long double sum = 0.0L;
    for (uint32_t i = 0; i < alphabet; ++i) {
        const double x = Stored(static_cast<long double>(lowest) - cost[i]);
        const long double r = RoundToInteger(x);
        const long double f = x - r;
        predictor.Share[i] = Stored(ScaleByPowerOfTwo(Exp2Minus1(f) + 1.0L, r));
        sum += predictor.Share[i];
    }
    // sum >= 1, since the cheapest symbol's share is 1; the test mirrors the reference anyway.
    const long double scale = sum > 0.0L ? FreqScale / sum : 0.0L;

    // Every frequency is at least 1 and they add up to at most 2^22 + AlphabetSize plus the
    // rounding of each cell, so the range coder's guarantees hold for both alphabets.
    uint32_t total = 0;
    for (uint32_t i = 0; i < alphabet; ++i) {
        const uint32_t freq =
            static_cast<uint32_t>(RoundToInt32(scale * predictor.Share[i] + 1.0L));
        predictor.FreqTable[i] = freq;
        total += freq;
    }
    predictor.Total = total;
}
