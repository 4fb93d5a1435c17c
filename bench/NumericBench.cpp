// The correctly rounded stored log2 and 2^x against the x87 instructions they replaced, on the
// arguments the model makes. Measures only; the x87 versions live here and nowhere else.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/X87Reference.h"
#include "model/Numeric.h"

using namespace ostr;

namespace {

std::vector<double> Ratios() {
    std::vector<double> q;
    for (int i = 0; i < 4096; ++i)
        q.push_back(Stored((i % 500 + Extended(0.005)) / (777 + i + Extended(0.615))));
    return q;
}

std::vector<double> Exponents() {
    std::vector<double> x;
    for (int i = 0; i < 4096; ++i)
        x.push_back(-(i * 7919 % 40000) / 1000.0 - 0.0001 * i);
    return x;
}

// Times `evaluate` on each of the inputs, one call at a time.
template <typename Evaluate>
void EachInput(benchmark::State& state, const std::vector<double>& inputs, Evaluate evaluate) {
    SetExtendedPrecisionMode();
    for (auto _ : state)
        for (double v : inputs)
            benchmark::DoNotOptimize(evaluate(v));
    state.SetItemsProcessed(state.iterations() * inputs.size());
}

void StoredLog2Correct(benchmark::State& state) {
    EachInput(state, Ratios(), [](double v) { return StoredLog2(v); });
}

// Four at a time, as the statistics update uses it where the processor has AVX2 and FMA.
void StoredLog2FourWide(benchmark::State& state) {
    SetExtendedPrecisionMode();
    if (!HasWideLog2()) {
        state.SkipWithError("no AVX2 and FMA here");
        return;
    }
    const std::vector<double> q = Ratios();
    std::vector<double> out(q.size());
    for (auto _ : state) {
        StoredLog2Wide(q.data(), out.data(), static_cast<uint32_t>(q.size()));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * q.size());
}

#if OSTR_HAS_X87
void StoredLog2X87(benchmark::State& state) {
    EachInput(state, Ratios(), [](double v) { return X87ToDouble(X87Log2(v)); });
}
#endif

void StoredExp2Correct(benchmark::State& state) {
    EachInput(state, Exponents(), [](double v) { return StoredExp2(v); });
}

#if OSTR_HAS_X87
void StoredExp2X87(benchmark::State& state) {
    EachInput(state, Exponents(), [](double v) {
        const long double r = X87RoundToInteger(v);
        return X87ToDouble(X87Scale(X87Exp2Minus1(v - r) + 1.0L, r));
    });
}
#endif

} // namespace

BENCHMARK(StoredLog2Correct);
BENCHMARK(StoredLog2FourWide);
#if OSTR_HAS_X87
BENCHMARK(StoredLog2X87);
#endif
BENCHMARK(StoredExp2Correct);
#if OSTR_HAS_X87
BENCHMARK(StoredExp2X87);
#endif
BENCHMARK_MAIN();
