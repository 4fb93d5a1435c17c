// The frequency quantiser: costs in bits become integer frequencies for the range coder,
// each at least 1. Which symbol is coded does not matter here; the coder picks its cell.
//
// A share and a frequency depend on nothing but the cell's cost, so the cost that the mixer
// gave a whole class of symbols (ClassCost) is turned into a share and a frequency once.
#include "model/Numeric.h"
#include "predict/Predict.h"

// 2^(lowest - cost), with the difference stored first.
static double ShareOf(double lowest, double cost) {
    return StoredExp2(Stored(static_cast<long double>(lowest) - cost));
}

void QuantiseFrequencies(Predictor& predictor) {
    const uint32_t alphabet = predictor.AlphabetSize;
    const double* const cost = predictor.Cost;
    double* const share = predictor.Share;
    double lowest = CostCeiling;
    for (uint32_t i = 0; i < alphabet; ++i)
        if (cost[i] <= lowest) lowest = cost[i];

    const double classCost = predictor.ClassCost;
    const double classShare = ShareOf(lowest, classCost);
    // Touched symbols that only the lower orders know (rare bytes with equal counts) often
    // share a cost too: the last few distinct costs are remembered.
    double recentCost[4] = {classCost, classCost, classCost, classCost};
    double recentShare[4] = {classShare, classShare, classShare, classShare};
    uint32_t recentNext = 0;
    long double sum = 0.0L;
    for (uint32_t i = 0; i < alphabet; ++i) {
        const double c = cost[i];
        double value;
        if (c == recentCost[0])
            value = recentShare[0];
        else if (c == recentCost[1])
            value = recentShare[1];
        else if (c == recentCost[2])
            value = recentShare[2];
        else if (c == recentCost[3])
            value = recentShare[3];
        else {
            value = ShareOf(lowest, c);
            const uint32_t slot = 1 + recentNext++ % 3; // slot 0 keeps the class
            recentCost[slot] = c;
            recentShare[slot] = value;
        }
        share[i] = value;
        sum += value;
    }
    // sum >= 1, since the cheapest symbol's share is 1; the test mirrors the reference anyway.
    const long double scale = sum > 0.0L ? FreqScale / sum : 0.0L;

    // Every frequency is at least 1 and they add up to at most 2^22 + AlphabetSize plus the
    // rounding of each cell: with total < 2^23 and Range >= 2^24 before a symbol, every cell
    // still spans at least 2 units of Range, so the coder's interval never becomes empty.
    const uint32_t classFreq = static_cast<uint32_t>(RoundToInt32(scale * classShare + 1.0L));
    uint32_t total = 0;
    for (uint32_t i = 0; i < alphabet; ++i) {
        const uint32_t freq = cost[i] == classCost
                                  ? classFreq
                                  : static_cast<uint32_t>(RoundToInt32(scale * share[i] + 1.0L));
        predictor.FreqTable[i] = freq;
        total += freq;
    }
    predictor.Total = total;
}
