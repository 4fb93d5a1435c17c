// Setting up a run's prediction tables for its alphabet.
#include <algorithm>
#include <cstdlib>

#include "model/Compiler.h"
#include "predict/Predict.h"

#include "model/Numeric.h"

// `entries` doubles taken zeroed from the system, which touches no page before it is used; none
// where the memory is refused.
static std::shared_ptr<double> ZeroedTable(size_t entries) {
    void* const table = std::calloc(entries, sizeof(double));
    if (table == nullptr) return nullptr;
    return std::shared_ptr<double>(static_cast<double*>(table), std::free);
}

void InitPredictor(Predictor& predictor, uint32_t alphabetSize) {
    predictor = Predictor{};
    predictor.AlphabetSize = alphabetSize;
    predictor.TotalBias = alphabetSize == FullAlphabetSize ? FullTotalBias : ClassicTotalBias;
    predictor.UseAvx2 = __builtin_cpu_supports("avx2");
    predictor.UseFma = predictor.UseAvx2 && __builtin_cpu_supports("fma");
    predictor.WideLog2 = HasWideLog2();
    for (uint32_t g = 0; g < FullAlphabetSize / 4; ++g)
        predictor.AllGroups[g] = static_cast<uint8_t>(g);
    for (uint16_t& position : predictor.RootPosition)
        position = NoListPosition;
    for (uint32_t i = 0; i < FullAlphabetSize; ++i) {
        // A term of 0 has a share of exactly 1; the padding's shares stay 0 for good.
        predictor.RootShare[i] = predictor.UnitShares[i] = i < alphabetSize ? 1.0 : 0.0;
        predictor.DeepShare[i] = 1.0;
    }
    predictor.UnseenLog2 = ZeroedTable(UnseenLog2Limit);
    predictor.LargeCountLog2 = ZeroedTable(LargeLog2Limit - LogTableSize);
    predictor.Order1Gain.assign(static_cast<size_t>(alphabetSize) * FullAlphabetSize, 0.0);
    predictor.Order1Share.assign(static_cast<size_t>(alphabetSize) * FullAlphabetSize, 1.0);
    predictor.Order1Position.assign(static_cast<size_t>(alphabetSize) * FullAlphabetSize,
                                    NoListPosition);
    for (uint32_t& dirty : predictor.Order1Dirty)
        dirty = FullAlphabetSize;
    FillLog2Tables(predictor);
    predictor.WeightLeft[0] = 1.0;
    for (uint32_t k = 0; k <= ContextSlots; ++k) {
        const double w = OrderWeight[std::min<uint32_t>(k, 4)];
        if (k < ContextSlots) predictor.WeightLeft[k + 1] = predictor.WeightLeft[k] * (1.0 - w);
        predictor.OrderWeightOf[k] = predictor.WeightLeft[k] * w;
    }
    for (uint32_t j = 0; j < 5; ++j) {
        predictor.ExtendedRest[j] = 1.0L - OrderWeight[j];
    }
    for (int e = 0; e < 32; ++e)
        predictor.RoughUnseenLog2[e] = predictor.CountLog2Table[0] - e;
    predictor.ChildBuffer.assign(ContextSlots * ChildBlockThreshold, 0);
}

double CountRatio(const Predictor& predictor, uint32_t count, int32_t n) {
    return Stored((count + static_cast<long double>(CountBias)) /
                  (n + static_cast<long double>(predictor.TotalBias)));
}

double UncachedCountLog2(const Predictor& predictor, uint32_t count, int32_t n) {
    return StoredLog2(CountRatio(predictor, count, n));
}

double CountLog2(Predictor& predictor, uint32_t count, int32_t n) {
    double* const unseen = count == 0 ? UnseenLog2Slot(predictor, n) : nullptr;
    if (unseen) {
        if (*unseen == 0.0) *unseen = UncachedCountLog2(predictor, count, n);
        return *unseen;
    }
    double value;
    if (FindCountLog2(predictor, count, n, value)) return value;
    value = UncachedCountLog2(predictor, count, n);
    KeepCountLog2(predictor, count, n, value);
    return value;
}
