// Setting up a run's prediction tables for its alphabet.
#include <algorithm>
#include <cstdlib>

#include "model/Compiler.h"
#include "predict/Predict.h"

#include "model/Numeric.h"

namespace ostr {

// `entries` doubles taken zeroed from the system, which touches no page before it is used; none
// where the memory is refused.
static ZeroedDoubles ZeroedTable(size_t entries) {
    return ZeroedDoubles(static_cast<double*>(std::calloc(entries, sizeof(double))));
}

void InitPredictor(Predictor& predictor, uint32_t alphabetSize) {
    predictor = Predictor{};
    predictor.Tables.AlphabetSize = alphabetSize;
    predictor.Tables.TotalBias =
        alphabetSize == FullAlphabetSize ? FullTotalBias : ClassicTotalBias;
#if OSTR_NUMERIC_X86
    predictor.Tables.UseAvx2 = __builtin_cpu_supports("avx2");
    predictor.Tables.UseFma = predictor.Tables.UseAvx2 && __builtin_cpu_supports("fma");
#endif
    predictor.Tables.WideLog2 = HasWideLog2();
    for (uint32_t g = 0; g < FullAlphabetSize / 4; ++g)
        predictor.Tables.AllGroups[g] = static_cast<uint8_t>(g);
    for (uint16_t& position : predictor.Relative.RootPosition)
        position = NoListPosition;
    for (uint32_t i = 0; i < FullAlphabetSize; ++i) {
        // A term of 0 has a share of exactly 1; the padding's shares stay 0 for good.
        predictor.Relative.RootShare[i] = predictor.Tables.UnitShares[i] =
            i < alphabetSize ? 1.0 : 0.0;
        predictor.Relative.DeepShare[i] = 1.0;
    }
    predictor.Logs.UnseenLog2 = ZeroedTable(UnseenLog2Limit);
    predictor.Logs.LargeCountLog2 = ZeroedTable(LargeLog2Limit - LogTableSize);
    predictor.Relative.Order1Gain.assign(static_cast<size_t>(alphabetSize) * FullAlphabetSize, 0.0);
    predictor.Relative.Order1Share.assign(static_cast<size_t>(alphabetSize) * FullAlphabetSize,
                                          1.0);
    predictor.Relative.Order1CountLog2.assign(static_cast<size_t>(alphabetSize) * FullAlphabetSize,
                                              0.0);
    predictor.Relative.Order1Position.assign(static_cast<size_t>(alphabetSize) * FullAlphabetSize,
                                             NoListPosition);
    for (uint32_t& dirty : predictor.Relative.Order1Dirty)
        dirty = FullAlphabetSize;
    FillLog2Tables(predictor);
    predictor.Tables.WeightLeft[0] = 1.0;
    for (uint32_t k = 0; k <= ContextSlots; ++k) {
        const double w = WeightOf(k);
        if (k < ContextSlots)
            predictor.Tables.WeightLeft[k + 1] =
                predictor.Tables.WeightLeft[k] * RoundedComplement(k);
        predictor.Tables.OrderWeightOf[k] = predictor.Tables.WeightLeft[k] * w;
    }
    for (int e = 0; e < 32; ++e)
        predictor.Tables.RoughUnseenLog2[e] = predictor.Tables.CountLog2Table[0] - e;
    predictor.Gathered.ChildBuffer.assign(ContextSlots * ChildBlockThreshold, 0);
}

double CountRatio(const AlphabetTables& tables, uint32_t count, int32_t n) {
    return Stored((count + Extended(CountBias)) / (n + Extended(tables.TotalBias)));
}

double UncachedCountLog2(const AlphabetTables& tables, uint32_t count, int32_t n) {
    return StoredLog2(CountRatio(tables, count, n));
}

double CountLog2(Predictor& predictor, uint32_t count, int32_t n) {
    double* const unseen = count == 0 ? UnseenLog2Slot(predictor.Logs, n) : nullptr;
    if (unseen) {
        if (*unseen == 0.0) *unseen = UncachedCountLog2(predictor.Tables, count, n);
        return *unseen;
    }
    double value;
    if (FindCountLog2(predictor.Logs, count, n, value)) return value;
    value = UncachedCountLog2(predictor.Tables, count, n);
    KeepCountLog2(predictor.Logs, count, n, value);
    return value;
}

} // namespace ostr
