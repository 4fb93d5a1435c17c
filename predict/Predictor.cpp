// Setting up a run's prediction tables for its alphabet.
#include "predict/Predict.h"

#include "model/Numeric.h"

void InitPredictor(Predictor& predictor, uint32_t alphabetSize) {
    predictor = Predictor{};
    predictor.AlphabetSize = alphabetSize;
    predictor.TotalBias = alphabetSize == FullAlphabetSize ? FullTotalBias : ClassicTotalBias;
    predictor.UseAvx2 = __builtin_cpu_supports("avx2");
    FillLog2Tables(predictor);
    predictor.ChildBuffer.assign(ContextSlots * ChildArrayThreshold, 0);
}

double UncachedCountLog2(const Predictor& predictor, uint32_t count, int32_t n) {
    const double q = Stored((count + static_cast<long double>(CountBias)) /
                            (n + static_cast<long double>(predictor.TotalBias)));
    return StoredLog2(q);
}

double CountLog2(Predictor& predictor, uint32_t count, int32_t n) {
    const uint64_t key = static_cast<uint64_t>(count) << 32 | static_cast<uint32_t>(n);
    CountLog2Entry& entry =
        predictor.CountLog2Cache[(key * 0x9E3779B97F4A7C15u) >> (64 - CountLog2CacheBits)];
    if (entry.Key != key) {
        entry.Key = key;
        entry.Value = UncachedCountLog2(predictor, count, n);
    }
    return entry.Value;
}
