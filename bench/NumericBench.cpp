// The correctly rounded stored log2 and 2^x against the x87 instructions they replaced, on the
// arguments the model makes. Measures only; the x87 versions live here and nowhere else.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/X87Reference.h"
#include "model/Numeric.h"

namespace {

std::vector<double> Ratios() {
    std::vector<double> q;
    for (int i = 0; i < 4096; ++i)
        q.push_back(static_cast<double>((i % 500 + 0.005L) / (777 + i + 0.615L)));
    return q;
}

std::vector<double> Exponents() {
    std::vector<double> x;
    for (int i = 0; i < 4096; ++i)
        x.push_back(-(i * 7919 % 40000) / 1000.0 - 0.0001 * i);
    return x;
}

void StoredLog2Correct(benchmark::State& state) {
    SetExtendedPrecisionMode();
    const std::vector<double> q = Ratios();
    for (auto _ : state)
        for (double v : q)
            benchmark::DoNotOptimize(StoredLog2(v));
    state.SetItemsProcessed(state.iterations() * q.size());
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

void StoredLog2X87(benchmark::State& state) {
    SetExtendedPrecisionMode();
    const std::vector<double> q = Ratios();
    for (auto _ : state)
        for (double v : q)
            benchmark::DoNotOptimize(Stored(X87Log2(v)));
    state.SetItemsProcessed(state.iterations() * q.size());
}

void StoredExp2Correct(benchmark::State& state) {
    SetExtendedPrecisionMode();
    const std::vector<double> x = Exponents();
    for (auto _ : state)
        for (double v : x)
            benchmark::DoNotOptimize(StoredExp2(v));
    state.SetItemsProcessed(state.iterations() * x.size());
}

void StoredExp2X87(benchmark::State& state) {
    SetExtendedPrecisionMode();
    const std::vector<double> x = Exponents();
    for (auto _ : state)
        for (double v : x) {
            const long double r = RoundToInteger(v);
            benchmark::DoNotOptimize(Stored(ScaleByPowerOfTwo(X87Exp2Minus1(v - r) + 1.0L, r)));
        }
    state.SetItemsProcessed(state.iterations() * x.size());
}

} // namespace

BENCHMARK(StoredLog2Correct);
BENCHMARK(StoredLog2FourWide);
BENCHMARK(StoredLog2X87);
BENCHMARK(StoredExp2Correct);
BENCHMARK(StoredExp2X87);
BENCHMARK_MAIN();
