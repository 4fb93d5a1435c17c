// Setting up a run's prediction tables for its alphabet.
#include <algorithm>

#include "model/Compiler.h"
#include "predict/Predict.h"

#include "model/Numeric.h"

namespace ostr {

// Sets up the tables a run predicts from, then serves log2((count + CountBias) / (n + TotalBias)),
// worked out when first asked for and kept. InitPredictor comes first, since the lookups below
// read its TotalBias. RootUnseenLog2 and CountLog2 share one table of unseen estimates and both
// compute through UncachedCountLog2, so a kept value has the same bits as a fresh one.
bool InitPredictor(Predictor& predictor, uint32_t alphabetSize, const MemoryProvider& memory) {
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
    // NoListPosition exceeds any list length, so RefreshKeptTerms skips a dirty symbol that has no
    // place yet.
    for (uint16_t& position : predictor.Relative.RootPosition)
        position = NoListPosition;
    for (uint32_t i = 0; i < FullAlphabetSize; ++i) {
        // A term of 0 has a share of exactly 1; the padding's shares stay 0 for good.
        predictor.Relative.RootShare[i] = predictor.Tables.UnitShares[i] =
            i < alphabetSize ? 1.0 : 0.0;
        // MixRelativeCosts resets only the symbols it listed for the byte before, so every cell
        // must start at 1.
        predictor.Relative.DeepShare[i] = 1.0;
    }
    predictor.Logs.UnseenLog2 = AllocateTable<double>(memory, UnseenLog2Limit, true);
    // Cell 0 stands for a count of LogTableSize, as smaller counts have CountLog2Table.
    predictor.Logs.LargeCountLog2 =
        AllocateTable<double>(memory, LargeLog2Limit - LogTableSize, true);
    // One row of 256 cells per order 1 context, whatever the alphabet: 123 x 256 = 31488 cells for
    // the classic one.
    const size_t order1Cells = static_cast<size_t>(alphabetSize) * FullAlphabetSize;
    RelativeTier& relative = predictor.Relative;
    relative.Order1Gain = AllocateTable<double>(memory, order1Cells);
    relative.Order1Share = AllocateTable<double>(memory, order1Cells);
    relative.Order1CountLog2 = AllocateTable<double>(memory, order1Cells);
    relative.Order1Position = AllocateTable<uint16_t>(memory, order1Cells);
    if (!relative.Order1Gain || !relative.Order1Share || !relative.Order1CountLog2 ||
        !relative.Order1Position)
        return false;
    std::fill_n(relative.Order1Gain.get(), order1Cells, 0.0);
    std::fill_n(relative.Order1Share.get(), order1Cells, 1.0);
    std::fill_n(relative.Order1CountLog2.get(), order1Cells, 0.0);
    std::fill_n(relative.Order1Position.get(), order1Cells, NoListPosition);
    // FullAlphabetSize means no child's count has changed.
    for (uint32_t& dirty : predictor.Relative.Order1Dirty)
        dirty = FullAlphabetSize;
    // Must precede the RoughUnseenLog2 loop, which reads CountLog2Table[0].
    FillLog2Tables(predictor);
    predictor.Tables.WeightLeft[0] = 1.0;
    // WeightLeft runs 1, 0.92, 0.7912, ..., so OrderWeightOf[1] = 0.92 x 0.14 = 0.1288. The last
    // pass writes no WeightLeft[k + 1], which would lie past the end.
    for (uint32_t k = 0; k <= ContextSlots; ++k) {
        const double w = WeightOf(k);
        if (k < ContextSlots)
            predictor.Tables.WeightLeft[k + 1] =
                predictor.Tables.WeightLeft[k] * RoundedComplement(k);
        predictor.Tables.OrderWeightOf[k] = predictor.Tables.WeightLeft[k] * w;
        predictor.Tables.BulkRestPower[k] =
            k == 0 ? 1.0 : predictor.Tables.BulkRestPower[k - 1] * RoundedComplement(BulkBoundFrom);
    }
    for (int e = 0; e < 32; ++e)
        predictor.Tables.RoughUnseenLog2[e] = predictor.Tables.CountLog2Table[0] - e;
    predictor.Gathered.ChildBuffer.fill(0);
    return true;
}

double CountRatio(const AlphabetTables& tables, uint32_t count, int32_t n) {
    // Both sums and the division are in extended precision, with 3 of 9 giving 3.005 / 9.615,
    // about 0.3125, in the classic alphabet.
    return Stored((count + Extended(CountBias)) / (n + Extended(tables.TotalBias)));
}

double UncachedCountLog2(const AlphabetTables& tables, uint32_t count, int32_t n) {
    return StoredLog2(CountRatio(tables, count, n));
}

double RootUnseenLog2(Predictor& predictor, int32_t n) {
    LogarithmTables& logs = predictor.Logs;
    if (double* const unseen = UnseenLog2Slot(logs, n)) {
        // 0.0 can mark a cell not yet made, because an unseen estimate is below 1 and its log2
        // negative.
        if (*unseen == 0.0) *unseen = UncachedCountLog2(predictor.Tables, 0, n);
        return *unseen;
    }
    // Without a slot, only the latest n is remembered, enough for repeated calls at one position.
    if (logs.RootUnseenN != n) {
        logs.RootUnseenLog2 = UncachedCountLog2(predictor.Tables, 0, n);
        logs.RootUnseenN = n;
    }
    return logs.RootUnseenLog2;
}

double CountLog2(Predictor& predictor, uint32_t count, int32_t n) {
    // Only a count of 0 may use the table keyed on n alone; other pairs need both keys.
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
