// Sweeps the software extended format (both its wide-arithmetic forms) against this
// processor's x87, operation by operation, and prints the differences per kind: there must be
// none. Then times the operations in both forms and on the x87 in the model's shapes, each with
// a checksum of the results that must agree across the three.
//
// usage: extended_sweep [operations per kind, default 1000000] [seed, default 1]
//                       [threads, default all processors]
// Exits 1 on any difference.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tools/ExtendedSweep.h"

using namespace ostr;

namespace {

template <class Soft>
SweepTally SweepInThreads(SweepKind kind, uint64_t count, uint64_t seed, unsigned threads) {
    std::vector<SweepTally> tallies(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        const uint64_t share = count / threads + (t < count % threads);
        workers.emplace_back(
            [&, t, share] { RunSweep<Soft>(kind, share, seed * 0x100000001B3u + t, tallies[t]); });
    }
    SweepTally total;
    for (unsigned t = 0; t < threads; ++t) {
        workers[t].join();
        total.Operations += tallies[t].Operations;
        total.Differences += tallies[t].Differences;
        for (const std::string& example : tallies[t].Examples)
            if (total.Examples.size() < 5) total.Examples.push_back(example);
    }
    return total;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The benchmark's operands, in the shapes the model gives them: doubles (costs, log2 terms,
// shares, weights) that meet in extended precision and are stored again.
constexpr size_t BenchSize = 4096;
struct BenchOperands {
    std::vector<double> A, B, W, Factor, Shift;
};

BenchOperands MakeBenchOperands(uint64_t seed) {
    SweepOperands operands(seed);
    BenchOperands bench;
    for (size_t i = 0; i < BenchSize; ++i) {
        bench.A.push_back(operands.Cost());
        bench.B.push_back(operands.Random.Coin() ? operands.Log2Term() : operands.Cost());
        bench.W.push_back(operands.Weight());
        bench.Factor.push_back(0.75 + 0.75 * operands.Random.Uniform()); // keeps chains in range
        bench.Shift.push_back(static_cast<double>(operands.Random.Range(-40, 40)));
    }
    return bench;
}

uint64_t Fold(uint64_t sum, double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (sum ^ bits) * 0x100000001B3u;
}

// Each kind is timed for the x87 (T = long double) and both software forms, with the same
// code: independent operations from doubles to a stored double (throughput), and chains that
// keep an extended value from step to step (latency).
enum class BenchKind {
    Add,
    Subtract,
    Multiply,
    Divide,
    AddChain,
    MultiplyChain,
    DivideChain,
    CompareChain,
    FromAndToDouble,
    ToInt32,
    RoundToInteger,
    Scale,
    MixerCell,
    UpdateStep,
};
constexpr BenchKind AllBenchKinds[] = {
    BenchKind::Add,         BenchKind::Subtract,       BenchKind::Multiply,
    BenchKind::Divide,      BenchKind::AddChain,       BenchKind::MultiplyChain,
    BenchKind::DivideChain, BenchKind::CompareChain,   BenchKind::FromAndToDouble,
    BenchKind::ToInt32,     BenchKind::RoundToInteger, BenchKind::Scale,
    BenchKind::MixerCell,   BenchKind::UpdateStep,
};

const char* BenchName(BenchKind kind) {
    switch (kind) {
    case BenchKind::Add:
        return "add";
    case BenchKind::Subtract:
        return "subtract";
    case BenchKind::Multiply:
        return "multiply";
    case BenchKind::Divide:
        return "divide";
    case BenchKind::AddChain:
        return "add, chained";
    case BenchKind::MultiplyChain:
        return "multiply, chained";
    case BenchKind::DivideChain:
        return "divide, chained";
    case BenchKind::CompareChain:
        return "compare, chained";
    case BenchKind::FromAndToDouble:
        return "double in and out";
    case BenchKind::ToInt32:
        return "to int32";
    case BenchKind::RoundToInteger:
        return "round to integer";
    case BenchKind::Scale:
        return "scale";
    case BenchKind::MixerCell:
        return "mixer cell, chained";
    case BenchKind::UpdateStep:
        return "update step, chained";
    }
    return "?";
}

inline double StoredOf(long double x) {
    return X87ToDouble(x);
}
template <class W> double StoredOf(BasicSoftExtended<W> x) {
    return x.ToDouble();
}
inline int32_t ToInt32Of(long double x) {
    return X87ToInt32(x);
}
template <class W> int32_t ToInt32Of(BasicSoftExtended<W> x) {
    return x.ToInt32();
}
inline long double RoundOf(long double x) {
    return X87RoundToInteger(x);
}
template <class W> BasicSoftExtended<W> RoundOf(BasicSoftExtended<W> x) {
    return x.RoundToInteger();
}
inline long double ScaleOf(long double x, long double r) {
    return X87Scale(x, r);
}
template <class W> BasicSoftExtended<W> ScaleOf(BasicSoftExtended<W> x, BasicSoftExtended<W> r) {
    return x.Scale(r);
}

// One pass over the operands; returns a checksum of what it computed.
template <class T> uint64_t BenchPass(BenchKind kind, const BenchOperands& bench) {
    const double* const a = bench.A.data();
    const double* const b = bench.B.data();
    const double* const w = bench.W.data();
    const double* const factor = bench.Factor.data();
    uint64_t sum = 0;
    T x = 1.0;
    switch (kind) {
    case BenchKind::Add:
        for (size_t i = 0; i < BenchSize; ++i)
            sum = Fold(sum, StoredOf(T(a[i]) + b[i]));
        break;
    case BenchKind::Subtract:
        for (size_t i = 0; i < BenchSize; ++i)
            sum = Fold(sum, StoredOf(T(a[i]) - b[i]));
        break;
    case BenchKind::Multiply:
        for (size_t i = 0; i < BenchSize; ++i)
            sum = Fold(sum, StoredOf(T(a[i]) * w[i]));
        break;
    case BenchKind::Divide:
        for (size_t i = 0; i < BenchSize; ++i)
            sum = Fold(sum, StoredOf(T(a[i]) / factor[i]));
        break;
    case BenchKind::AddChain:
        for (size_t i = 0; i < BenchSize; ++i)
            x = x + b[i];
        break;
    case BenchKind::MultiplyChain:
        for (size_t i = 0; i < BenchSize; ++i)
            x = x * factor[i];
        break;
    case BenchKind::DivideChain:
        for (size_t i = 0; i < BenchSize; ++i)
            x = x / factor[i];
        break;
    case BenchKind::CompareChain: // the comparison decides the next step
        for (size_t i = 0; i < BenchSize; ++i)
            x = x < 1.0 ? x * 1.5 : x * factor[i];
        break;
    case BenchKind::FromAndToDouble:
        for (size_t i = 0; i < BenchSize; ++i)
            sum = Fold(sum, StoredOf(T(a[i])));
        break;
    case BenchKind::ToInt32: // the quantiser's frequency: scale * share + 1
        for (size_t i = 0; i < BenchSize; ++i)
            sum = Fold(sum, static_cast<double>(ToInt32Of(T(a[i]) * w[i] + 1.0)));
        break;
    case BenchKind::RoundToInteger:
        for (size_t i = 0; i < BenchSize; ++i)
            sum = Fold(sum, StoredOf(RoundOf(T(a[i]) * w[i])));
        break;
    case BenchKind::Scale:
        for (size_t i = 0; i < BenchSize; ++i)
            sum = Fold(sum, StoredOf(ScaleOf(T(a[i]) * w[i], T(bench.Shift[i]))));
        break;
    case BenchKind::MixerCell: {
        // The cost mixer's cell, order after order: Stored(own w + (1 - w) Stored(above + d)).
        double above = 0;
        for (size_t i = 0; i < BenchSize; ++i) {
            const T own = T(a[i]) - b[i];
            above = StoredOf(own * w[i] + (T(1.0) - w[i]) * StoredOf(T(above) + a[i]));
        }
        sum = Fold(sum, above);
        break;
    }
    case BenchKind::UpdateStep: {
        // The statistics update's order step: the mixed cost carried unrounded from the order
        // above, stored forms written as it goes.
        T mixed = 0.0;
        double previous = 0;
        for (size_t i = 0; i < BenchSize; ++i) {
            const double upper = StoredOf((mixed - previous) + a[i]);
            const T own = T(a[i]) - b[i];
            const T mix = own * w[i] + (T(1.0) - w[i]) * upper;
            previous = StoredOf(mix) * 0.5;
            mixed = mix * 0.5;
        }
        sum = Fold(sum, previous);
        break;
    }
    }
    return Fold(sum, StoredOf(x));
}

// Nanoseconds per step, the best of five runs, and the checksum of the results.
template <class T> double Time(BenchKind kind, const BenchOperands& bench, uint64_t& checksum) {
    constexpr int rounds = 1000;
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        uint64_t sum = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int round = 0; round < rounds; ++round) {
            // As far as the compiler knows the operands change here, so each pass is computed.
            asm volatile("" : : : "memory");
            sum ^= BenchPass<T>(kind, bench) + round;
        }
        best = std::min(best, Seconds(start));
        checksum = sum;
    }
    return best * 1e9 / (static_cast<double>(rounds) * BenchSize);
}

bool Benchmark(uint64_t seed) {
    const BenchOperands bench = MakeBenchOperands(seed);
    std::printf("\n%-22s %9s %9s %9s %9s %9s\n", "ns per step", "x87", "software", "portable",
                "ratio", "portable");
    bool agree = true;
    for (BenchKind kind : AllBenchKinds) {
        uint64_t x87Sum = 0, softSum = 0, portableSum = 0;
        const double x87 = Time<long double>(kind, bench, x87Sum);
        const double soft = Time<SoftExtended>(kind, bench, softSum);
        const double portable = Time<PortableSoftExtended>(kind, bench, portableSum);
        const bool same = x87Sum == softSum && x87Sum == portableSum;
        agree = agree && same;
        std::printf("%-22s %9.2f %9.2f %9.2f %8.1fx %8.1fx%s\n", BenchName(kind), x87, soft,
                    portable, soft / x87, portable / x87, same ? "" : "  CHECKSUMS DIFFER");
    }
    return agree;
}

} // namespace

int main(int argc, char** argv) {
    const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    unsigned threads = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10))
                                : std::thread::hardware_concurrency();
    if (threads == 0) threads = 1;
    SetX87Mode();

    std::printf("%" PRIu64 " operations per kind, seed %" PRIu64 ", %u threads\n", count, seed,
                threads);
    std::printf("%-18s %14s %12s %12s\n", "kind", "operations", "software", "portable");
    uint64_t differences = 0, operations = 0;
    const auto start = std::chrono::steady_clock::now();
    for (SweepKind kind : AllSweepKinds) {
        const SweepTally soft = SweepInThreads<SoftExtended>(kind, count, seed, threads);
        const SweepTally portable =
            SweepInThreads<PortableSoftExtended>(kind, count, seed, threads);
        std::printf("%-18s %14" PRIu64 " %12" PRIu64 " %12" PRIu64 "\n", SweepKindName(kind),
                    soft.Operations, soft.Differences, portable.Differences);
        for (const std::string& example : soft.Examples)
            std::printf("    software: %s\n", example.c_str());
        for (const std::string& example : portable.Examples)
            std::printf("    portable: %s\n", example.c_str());
        std::fflush(stdout);
        differences += soft.Differences + portable.Differences;
        operations += soft.Operations + portable.Operations;
    }
    const double seconds = Seconds(start);
    std::printf("%" PRIu64 " differences in %" PRIu64
                " operations, %.1f s: %.1f million operations a second"
                " (drawing the operands, both forms and the x87)\n",
                differences, operations, seconds, operations / seconds / 1e6);

    const bool agree = Benchmark(seed);
    return differences == 0 && agree ? 0 : 1;
}
