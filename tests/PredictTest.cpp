// Cost mixing, the statistics update and the quantiser on states small enough to work by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "ModelRun.h"
#include "predict/ShareEstimates.h"

using namespace ostr;

namespace {

// Whether the processor has an x86 feature: never elsewhere.
#if defined(__x86_64__) || defined(__i386__)
#define CpuHas(feature) __builtin_cpu_supports(feature)
#else
#define CpuHas(feature) false
#endif

const double Log2Of123 = Stored(Log2(123.0));

// The mixer as its definition reads, for the exact mixer to be checked against: every order
// visits every cell, the unseen estimate first and then the children's.
void MixByDefinition(Predictor& predictor, const Model& model, std::vector<double>& cost) {
    const uint32_t alphabet = predictor.Tables.AlphabetSize;
    const uint32_t orders = model.ActiveOrders;
    cost.assign(alphabet, 0.0);
    std::vector<double> above(alphabet);
    GatherChildren(predictor, model, orders);
    double upperMix = 0.0;
    for (uint32_t k = orders; k-- > 0;) {
        const TreeNode& node = *model.ContextTable[k];
        const int32_t n = static_cast<int32_t>(Count(node)) - 1;
        const double d = Stored(Extended(node.UpperCost) - upperMix);
        const auto mix = [&](uint32_t symbol, uint32_t count) {
            const double h = Stored(Extended(above[symbol]) + d);
            Extended e = Extended(node.OwnCost) - UncachedCountLog2(predictor.Tables, count, n);
            if (k != orders - 1) e = e * WeightOf(k) + ExtendedComplement(k) * h;
            cost[symbol] = Stored(e);
        };
        above = cost;
        for (uint32_t i = 0; i < alphabet; ++i)
            mix(i, 0);
        for (uint32_t j = 0; j < predictor.Gathered.ChildCount[k]; ++j)
            mix(SymOf(predictor.Gathered.Children[k][j]),
                CountOf(predictor.Gathered.Children[k][j]));
        upperMix = node.MixCost;
    }
}

void ExpectMixedByDefinition(Predictor& predictor, const Model& model, const MixerTables& exact,
                             size_t pos) {
    std::vector<double> defined;
    MixByDefinition(predictor, model, defined);
    for (uint32_t i = 0; i < defined.size(); ++i)
        ASSERT_EQ(exact.Cost[i], defined[i]) << pos << " " << i;
}

TEST(CostMixerTest, RootAloneGivesTheUniformTable) {
    ModelRun run("x");
    const SymbolFrequencies frequencies = run.Predict();
    EXPECT_EQ(CumulativeFrequency(frequencies, 'x'), 34101u * 'x');
    uint32_t cumLow = 0;
    EXPECT_EQ(FindSymbol(frequencies, 34101u * 'x' + 34100u, cumLow), uint32_t('x'));
    EXPECT_EQ(cumLow, 34101u * 'x');
    run.MixExactly();
    for (uint32_t i = 0; i < ClassicAlphabetSize; ++i) {
        EXPECT_EQ(run.Predictor.Mixer.Cost[i], run.Predictor.Mixer.Cost[0]);
        EXPECT_NEAR(run.Predictor.Mixer.Cost[i], Log2Of123, 1e-14);
        EXPECT_EQ(run.Predictor.Quantiser.FreqTable[i], 34101u);
    }
    EXPECT_EQ(run.Predictor.Quantiser.Total, 4194423u);
}

TEST(CostMixerTest, OneChildOfCountOne) {
    // After "ab" the root has n = 2 ... so use a single order by hand: the root after "a".
    ModelRun run("ab");
    run.Step();
    run.Predict(); // root: n = 1, one child 'a' of count 1
    run.MixExactly();
    const double own = RootNode(run.Model).OwnCost;
    EXPECT_NEAR(run.Predictor.Mixer.Cost['a'], own + std::log2(1.615 / 1.005), 1e-12);
    EXPECT_NEAR(run.Predictor.Mixer.Cost['b'], own + std::log2(1.615 / 0.005), 1e-12);
    EXPECT_EQ(run.Predictor.Mixer.Cost['b'], run.Predictor.Mixer.Cost[0]);
}

TEST(CostMixerTest, TwoOrdersMixWithTheOrderZeroWeight) {
    ModelRun run("aab");
    run.Steps(2);
    ASSERT_EQ(run.Model.ActiveOrders, 2u);
    run.Predict();
    run.MixExactly();
    const TreeNode& root = run.Slot(0);
    const TreeNode& order1 = run.Slot(1);
    const double w = OrderWeight[0];
    for (uint32_t i : {uint32_t('a'), uint32_t('b')}) {
        // Order 1's own estimate: its one child "aa" for 'a' (count 1), n = 1.
        const double c1 = i == 'a' ? 1.0 : 0.0;
        const double top = order1.OwnCost - std::log2((c1 + 0.005) / (0.615 + 1));
        const double c0 = i == 'a' ? 2.0 : 0.0;
        const double own = root.OwnCost - std::log2((c0 + 0.005) / (0.615 + 2));
        const double d = root.UpperCost - order1.MixCost;
        EXPECT_NEAR(run.Predictor.Mixer.Cost[i], w * own + (1 - w) * (top + d), 1e-12) << i;
    }
}

TEST(StatisticsUpdateTest, FirstIterationCostsTheRootLog2Of123) {
    ModelRun run("x");
    run.Step();
    const TreeNode& root = RootNode(run.Model);
    EXPECT_NEAR(root.OwnCost, Log2Of123, 1e-14);
    EXPECT_EQ(root.MixCost, root.OwnCost);
    // The root's first child added log2(123) after the update, not before it.
    EXPECT_EQ(root.UpperCost, run.Model.NewChildCost);
}

TEST(StatisticsUpdateTest, OnlyTheFirstChildCounts) {
    ModelRun run("ett");
    run.Steps(2); // root children: 'e', then 't'
    const double before = RootNode(run.Model).OwnCost;
    run.Step(); // codes 't', the second child: costed as unseen
    const int n = 2;
    EXPECT_NEAR(RootNode(run.Model).OwnCost - before, std::log2((n + 0.615) / 0.005), 1e-12);
}

// The logarithms kept by n and by count, made when first asked for, are those worked out
// directly: on the first request and on the next, at both ends of each table and beyond, and
// where the tables' memory was refused.
TEST(StatisticsUpdateTest, KeptLogarithmsAreTheComputedOnes) {
    for (const bool tables : {true, false}) {
        auto predictor = std::make_unique<Predictor>();
        InitPredictor(*predictor, ClassicAlphabetSize);
        if (!tables) {
            predictor->Logs.UnseenLog2.reset();
            predictor->Logs.LargeCountLog2.reset();
        }
        for (const int32_t n : {0, 1, 4095, 4096, 123456, int32_t{UnseenLog2Limit} - 1,
                                int32_t{UnseenLog2Limit}, 1 << 23}) {
            const double expected = UncachedCountLog2(predictor->Tables, 0, n);
            EXPECT_EQ(CountLog2(*predictor, 0, n), expected) << n;
            EXPECT_EQ(CountLog2(*predictor, 0, n), expected) << n;
        }
        for (const uint32_t count : {LogTableSize - 1, LogTableSize, 99999u, LargeLog2Limit - 1,
                                     LargeLog2Limit, CountMax}) {
            const double expected = StoredLog2(Stored(count + Extended(CountBias)));
            EXPECT_EQ(CountLog2Term(*predictor, count), expected) << count;
            EXPECT_EQ(CountLog2Term(*predictor, count), expected) << count;
        }
    }
}

TEST(QuantiserTest, FortyBitsAboveTheLowestGetFrequencyOne) {
    Predictor predictor;
    InitPredictor(predictor, ClassicAlphabetSize);
    for (double& c : predictor.Mixer.Cost)
        c = 50.0;
    predictor.Mixer.Cost[7] = 10.0;
    QuantiseFrequencies(predictor);
    EXPECT_EQ(predictor.Quantiser.FreqTable[0], 1u);
    EXPECT_EQ(predictor.Quantiser.FreqTable[7], 4194305u);
    EXPECT_EQ(predictor.Quantiser.Total, 4194305u + 122);
}

TEST(QuantiserTest, FullAlphabetStaysWithinTheCodersBounds) {
    Predictor predictor;
    InitPredictor(predictor, FullAlphabetSize);
    for (uint32_t i = 0; i < FullAlphabetSize; ++i)
        predictor.Mixer.Cost[i] = i % 3 ? 0.0 : 60.0;
    QuantiseFrequencies(predictor);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < FullAlphabetSize; ++i) {
        EXPECT_GE(predictor.Quantiser.FreqTable[i], 1u);
        sum += predictor.Quantiser.FreqTable[i];
    }
    EXPECT_EQ(sum, predictor.Quantiser.Total);
    EXPECT_LE(predictor.Quantiser.Total, (1u << 22) + 2 * FullAlphabetSize);
}

// The quantiser's estimate must give the exact path's frequencies, or hand over to it, on
// the SSE2 path and, where the processor has it, the AVX2 one.
void ExpectExactFrequencies(Predictor& predictor, const MixerTables& costs, const char* what) {
    const uint32_t alphabet = predictor.Tables.AlphabetSize;
    auto exact = std::make_unique<QuantiserTables>();
    QuantiseFrequenciesExactly(costs, alphabet, LowestCost(costs, alphabet), *exact);
    for (const bool avx2 : {false, true}) {
        if (avx2 && !CpuHas("avx2")) continue;
        predictor.Tables.UseAvx2 = avx2;
        predictor.Mixer = costs;
        QuantiseFrequencies(predictor);
        for (uint32_t i = 0; i < alphabet; ++i)
            ASSERT_EQ(predictor.Quantiser.FreqTable[i], exact->FreqTable[i])
                << what << ", cell " << i;
        ASSERT_EQ(predictor.Quantiser.Total, exact->Total) << what;
    }
}

TEST(QuantiserTest, EstimateGivesTheExactFrequencies) {
    struct Case {
        const char* Name;
        double Base;   // the footing all costs share, as the mixer's running costs have
        double Spread; // how far above the base the costs range
    };
    const Case cases[] = {
        {"near-uniform", 0.0, 1e-9},     {"text-like", 12.0, 20.0},
        {"large footing", 3.5e6, 30.0},  {"steep", 100.0, 200.0},
        {"beyond 2^-1000", 5.0, 3000.0},
    };
    std::mt19937_64 random(20261218);
    auto predictor = std::make_unique<Predictor>();
    auto costs = std::make_unique<MixerTables>();
    for (const Case& c : cases) {
        for (uint32_t alphabet : {ClassicAlphabetSize, FullAlphabetSize}) {
            InitPredictor(*predictor, alphabet);
            for (int round = 0; round < 200; ++round) {
                std::uniform_real_distribution<double> spread(0.0, c.Spread);
                costs->ClassCost = c.Base + spread(random);
                for (uint32_t i = 0; i < alphabet; ++i)
                    costs->Cost[i] = random() % 3 ? c.Base + spread(random) : costs->ClassCost;
                ExpectExactFrequencies(*predictor, *costs, c.Name);
            }
        }
    }
}

TEST(QuantiserTest, FrequenciesBesideARoundingBoundary) {
    // One cell's cost is moved by bisection to where its exact frequency steps up by one; on
    // both sides of that step the estimate must agree with the exact path.
    auto predictor = std::make_unique<Predictor>();
    InitPredictor(*predictor, ClassicAlphabetSize);
    auto costs = std::make_unique<MixerTables>();
    auto exact = std::make_unique<QuantiserTables>();
    for (const double target : {1.5, 2.5, 1000.5, 30000.5}) {
        for (uint32_t i = 0; i < ClassicAlphabetSize; ++i)
            costs->Cost[i] = 40.0 + (i % 7) * 0.37;
        costs->Cost[0] = 40.0;
        costs->ClassCost = costs->Cost[1];
        double cheap = 40.0, dear = 140.0; // frequency above / below the step
        auto freqAt = [&](double cost) {
            costs->Cost[5] = cost;
            QuantiseFrequenciesExactly(*costs, ClassicAlphabetSize,
                                       LowestCost(*costs, ClassicAlphabetSize), *exact);
            return exact->FreqTable[5];
        };
        const uint32_t above = static_cast<uint32_t>(target + 0.5);
        for (int step = 0; step < 200 && std::nextafter(cheap, dear) != dear; ++step) {
            const double middle = cheap + (dear - cheap) / 2;
            (freqAt(middle) >= above ? cheap : dear) = middle;
        }
        ASSERT_EQ(std::nextafter(cheap, dear), dear);
        EXPECT_EQ(freqAt(cheap), above);
        EXPECT_EQ(freqAt(dear), above - 1);
        for (double cost : {cheap, dear}) {
            costs->Cost[5] = cost;
            ExpectExactFrequencies(*predictor, *costs, "beside the step");
        }
    }
}

// The frequencies of the shares `estimate` would be if each were off by its relative `error`,
// as the exact path rounds them.
std::vector<uint32_t> FrequenciesOff(const std::vector<double>& estimate,
                                     const std::vector<double>& error, uint32_t alphabet) {
    long double sum = 0.0L;
    for (uint32_t i = 0; i < alphabet; ++i)
        sum += estimate[i] * (1.0L + error[i]);
    std::vector<uint32_t> freq(alphabet);
    for (uint32_t i = 0; i < alphabet; ++i)
        freq[i] = static_cast<uint32_t>(
            std::floor(FreqScale * (estimate[i] * (1.0L + error[i])) / sum + 1.5L));
    return freq;
}

// A decided frequency is the one every set of shares within the spreads gives. The corners that
// push the likeliest cell hardest towards a rounding boundary move it one way and every other
// cell the other, which moves the sum with it: by d = value (s (1 - p) + the others' spreads
// weighted by their parts of the sum), s its spread and p its part. The cell is put closer to
// the boundary than d, where a decision would be wrong, or beyond the margin the quantiser
// allows (a tenth above d), where it is taken. Both forms of the decision are checked, with a
// spread for each cell and with one for all (the relative tier's, fused where the processor
// can).
TEST(QuantiserTest, DecidedFrequenciesHoldForEveryShareWithinTheSpreads) {
    using namespace share_estimates;
    const uint32_t alphabet = ClassicAlphabetSize;
    const uint32_t padded = (alphabet + PadTo - 1) / PadTo * PadTo;
    const bool canFuse = CpuHas("avx2") && CpuHas("fma");
    auto predictor = std::make_unique<Predictor>();
    InitPredictor(*predictor, alphabet);
    std::mt19937_64 random(20261220);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int decidedBeyond[3] = {};
    for (int round = 0; round < 6000; ++round) {
        const int form = round % 3; // a spread for each cell, one for all, one for all fused
        const bool inside = round / 3 % 2 == 0;
        if (form == 2 && !canFuse) continue;
        std::vector<double> share(FullAlphabetSize, 0.0), spread(FullAlphabetSize, 0.0);
        const uint32_t top = static_cast<uint32_t>(random() % alphabet);
        const double uniformSpread = std::exp2(-23.0 - 11.0 * unit(random));
        for (uint32_t i = 0; i < alphabet; ++i) {
            share[i] = std::exp2(-4.0 - 20.0 * unit(random));
            spread[i] = form == 0 ? std::exp2(-23.0 - 11.0 * unit(random)) : uniformSpread;
        }
        for (int mid = 0; mid < 3; ++mid)
            share[random() % alphabet] = std::exp2(-3.0 * unit(random));
        share[top] = std::exp2(8.0 * unit(random)); // its part of the sum from about 0.1 to 1
        const auto sumOf = [&](bool weighted) {
            double sum = 0.0;
            for (uint32_t i = 0; i < alphabet; ++i)
                sum += share[i] * (weighted ? spread[i] : 1.0);
            return sum;
        };
        // The top cell moved to its distance from the nearest boundary of its rounding.
        const double others = sumOf(false) - share[top];
        const double value = FreqScale * share[top] / (share[top] + others);
        const double part = value / FreqScale;
        const double othersWeighted =
            (sumOf(true) - share[top] * spread[top]) / (share[top] + others);
        const double reach = value * (spread[top] * (1.0 - part) + othersWeighted);
        const double distance = inside ? reach * (0.5 + 0.499 * unit(random))
                                       : reach * 1.1 * (1.02 + 0.08 * unit(random));
        if (distance >= 0.45) continue;
        const double boundary = std::round(value - 0.5) + 0.5;
        const double placed = boundary + (value > boundary ? distance : -distance);
        share[top] = placed * others / (FreqScale - placed);
        const double sum = sumOf(false);
        const double sumSpread = sumOf(true) / sum * (1 + 0x1p-40) + 0x1p-44;
        bool decided;
        if (form == 2) {
            predictor->Relative.KeptShares[0] = share.data();
            predictor->Relative.KeptShares[1] = predictor->Tables.UnitShares;
            predictor->Quantiser.EstimateGroupCount = padded / PadTo;
            std::copy_n(predictor->Tables.AllGroups, padded / PadTo,
                        predictor->Quantiser.EstimateGroups);
            predictor->Quantiser.CopiedGroupCount = 0;
            decided = EstimateRelativeFused(*predictor, uniformSpread);
        } else {
            std::copy_n(share.data(), FullAlphabetSize, predictor->Quantiser.Share);
            std::copy_n(spread.data(), FullAlphabetSize, predictor->Quantiser.Spread);
            decided = DecideFrequencies<2>(
                *predictor, predictor->Quantiser.Share, predictor->Tables.AllGroups, padded / PadTo,
                FreqScale / sum, form == 0 ? predictor->Quantiser.Spread : nullptr, uniformSpread,
                sumSpread);
        }
        if (!decided) continue;
        if (!inside) ++decidedBeyond[form];
        for (const double towards : {-1.0, 1.0}) {
            std::vector<double> error(FullAlphabetSize);
            for (uint32_t i = 0; i < alphabet; ++i)
                error[i] = (i == top ? towards : -towards) * spread[i];
            const std::vector<uint32_t> freq = FrequenciesOff(share, error, alphabet);
            for (uint32_t i = 0; i < alphabet; ++i)
                ASSERT_EQ(predictor->Quantiser.FreqTable[i], freq[i])
                    << "round " << round << ", cell " << i << (i == top ? " (top)" : "");
        }
    }
    // Beyond the margin most rounds are decided, unless another cell lies too near a boundary.
    EXPECT_GT(decidedBeyond[0], 500);
    EXPECT_GT(decidedBeyond[1], 500);
    if (canFuse) {
        EXPECT_GT(decidedBeyond[2], 500);
    }
}

// The quantiser's estimates of 2^x hold the relative errors their bounds assume (2^-46 for the
// longer series, 2^-36.6 for the shorter), over the whole range the tiers use: every form of
// the series, on a fine grid and at the ends.
TEST(QuantiserTest, ShareEstimatesHoldTheirErrorBounds) {
    using namespace share_estimates;
    std::vector<double> x;
    for (int i = 0; i <= 64 * 4096; ++i)
        x.push_back(-32.0 + i / 4096.0 + 0x1p-20); // off the grid of halves
    for (double end : {ShareFloor, -32.0, -0.5, 0.5, 0.0, 31.75})
        x.push_back(end);
    while (x.size() % 4 != 0)
        x.push_back(0.0);
    struct Form {
        const char* Name;
        double Bound;
        double (*Estimate)(double);
    };
    const Form forms[] = {
        {"series to t^12", 0x1p-46,
         [](double v) {
             return EstimateExp2<2>(Lanes<2>::Double{v, v})[0];
         }},
        {"series to t^9", ShortSeriesError * 0.75,
         [](double v) {
             return EstimateExp2<2, 9>(Lanes<2>::Double{v, v})[0];
         }},
    };
    for (const Form& form : forms) {
        double worst = 0.0;
        for (const double v : x)
            worst = std::max(
                worst, static_cast<double>(std::fabs(form.Estimate(v) / std::exp2l(v) - 1.0L)));
        EXPECT_LT(worst, form.Bound) << form.Name;
    }
    if (!CpuHas("avx2") || !CpuHas("fma")) return;
    std::vector<double> fused(x.size());
    EstimateExp2Fused(x.data(), fused.data(), static_cast<uint32_t>(x.size()));
    double worst = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
        worst = std::max(worst, static_cast<double>(std::fabs(fused[i] / std::exp2l(x[i]) - 1.0L)));
    EXPECT_LT(worst, ShortSeriesError * 0.75) << "fused series to t^9";
}

// Text with the repetition of words and the variety of rare bytes that real input has.
std::string WordSoup(size_t length, uint32_t seed, bool fullAlphabet) {
    const char* const words[] = {"the ",     "of ",     "and ",   "a ",    "in ",
                                 "context ", "mixing ", "order ", "tree ", "node ",
                                 "bits ",    "Zebra. ", "\n"};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < length) {
        if (random() % 17 == 0)
            text += static_cast<char>(fullAlphabet ? random() % 256 : random() % 123);
        else
            text += words[random() % (sizeof words / sizeof *words)];
    }
    text.resize(length);
    return text;
}

// The running costs worked out from their definition, order by order from the top, for the
// contexts active before each update: what UpdateStatistics must leave in them, whichever way
// it finds the logarithms and however many orders are active. The text has a long repeat and a
// run of one byte, with hundreds of active orders; the smaller budget runs out in the run.
TEST(StatisticsUpdateTest, RunningCostsFollowTheirDefinition) {
    std::string text = WordSoup(3000, 11, false);
    text.replace(1500, 700, text, 200, 700);
    text.replace(2400, 600, 600, 'a');
    uint32_t nodesMade = 0;
    {
        ModelRun run(text);
        run.Steps(text.size());
        nodesMade = run.Model.Pool.NodeCount;
    }
    for (const uint32_t nodeLimit : {0u, nodesMade - 300}) {
        ModelRun run(text);
        if (nodeLimit != 0) run.Model.NodeLimit = nodeLimit;
        bool deep = false;
        for (size_t pos = 0; pos < text.size(); ++pos) {
            run.Predict();
            const uint32_t orders = run.Model.ActiveOrders;
            const uint32_t symbol = run.Input[run.Model.InputPos];
            deep = deep || orders > 200;
            // A child made by the context update that follows adds its cost to the parent's
            // UpperCost.
            const auto hasChild = [&](const TreeNode& node) {
                if (IsDeferred(node)) return false;
                for (NodeIndex c = node.Link; c != NoNode; c = NextSibling(Node(run.Model, c)))
                    if (Sym(Node(run.Model, c)) == symbol) return true;
                return false;
            };
            std::vector<std::pair<TreeNode*, TreeNode>> after; // a node's last entry holds
            std::vector<bool> hadChild;
            Extended mixed = Extended(0.0);
            double previousMix = 0.0;
            for (uint32_t k = orders; k-- > 0;) {
                TreeNode* const slot = run.Model.ContextTable[k];
                TreeNode node = *slot;
                for (const auto& [p, value] : after)
                    if (p == slot) node = value;
                uint32_t v = 0;
                if (!IsDeferred(*slot) && slot->Link != NoNode) {
                    const TreeNode& first = run.Model.Pool.Nodes[slot->Link];
                    if (Sym(first) == symbol) v = Count(first);
                }
                const int32_t n = static_cast<int32_t>(Count(*slot)) - 1;
                const double x = Stored((mixed - previousMix) + node.UpperCost);
                const Extended own =
                    Extended(node.OwnCost) - UncachedCountLog2(run.Predictor.Tables, v, n);
                const double w = OrderWeight[std::min(k, 4u)];
                const Extended mix =
                    k == orders - 1 ? own : own * w + (Extended(1.0) - Extended(w)) * x;
                node.UpperCost = x;
                node.OwnCost = Stored(own);
                previousMix = node.MixCost;
                node.MixCost = Stored(mix);
                mixed = mix;
                after.emplace_back(slot, node);
                hadChild.push_back(hasChild(*slot));
            }
            run.Update();
            for (size_t j = 0; j < after.size(); ++j) {
                TreeNode* const p = after[j].first;
                TreeNode expected = after[j].second;
                for (const auto& [q, later] : after)
                    if (q == p) expected = later;
                if (!hadChild[j] && hasChild(*p))
                    expected.UpperCost =
                        Stored(Extended(expected.UpperCost) + run.Model.NewChildCost);
                ASSERT_EQ(p->UpperCost, expected.UpperCost) << nodeLimit << " at " << pos;
                ASSERT_EQ(p->OwnCost, expected.OwnCost) << nodeLimit << " at " << pos;
                ASSERT_EQ(p->MixCost, expected.MixCost) << nodeLimit << " at " << pos;
            }
        }
        EXPECT_TRUE(deep);
        if (nodeLimit != 0) {
            EXPECT_GE(run.Model.Pool.NodeCount, nodeLimit);
        }
    }
}

// The fast mixers enclose the exact costs: MixCostBounds and MixSeededCostBounds the costs
// themselves, MixSelectedCostBounds and MixRelativeCosts the costs less one constant, the same
// for every cell.
// Whichever tier decides, PredictFrequencies gives the exact path's frequencies. Running costs
// grow with the input, and with them the roundings the bounds must cover: part-way through,
// the costs are raised by as much as a large file gives them, of every node or, as in a large
// file, of the root and the order-1 contexts alone. The text ends with a long repeat and a run
// of one byte, whose hundreds of active orders take the bounds of the deep orders' own path.
// With a budget that runs out early, a context's children need not be its suffix's.
TEST(FastMixersTest, EncloseTheExactCostsAndGiveTheExactFrequencies) {
    struct Case {
        const char* Name;
        void (*Mix)(Predictor&, Model&, MixerTables&);
        bool Absolute; // the constant is 0
    };
    // The relative tier has run as part of the prediction; its enclosures are read from it.
    const auto relative = [](Predictor& predictor, Model&, MixerTables& costs) {
        RelativeCostBounds(predictor, costs.Cost, costs.CostHigh);
    };
    // Where no order is above the seeded ones, the closer enclosures stand in.
    const auto seeded = [](Predictor& predictor, Model& model, MixerTables& costs) {
        if (!MixSeededCostBounds(predictor, model, costs)) MixCostBounds(predictor, model, costs);
    };
    const auto seededFine = [](Predictor& predictor, Model& model, MixerTables& costs) {
        if (!MixSeededCostBounds(predictor, model, costs, true) &&
            !MixSeededCostBounds(predictor, model, costs))
            MixCostBounds(predictor, model, costs);
    };
    // The selected cells' enclosures come less the class's exact cost.
    const auto selected = [](Predictor& predictor, Model& model, MixerTables& costs) {
        if (!MixSelectedCostBounds(predictor, model, costs)) MixCostBounds(predictor, model, costs);
    };
    const auto selectedFine = [](Predictor& predictor, Model& model, MixerTables& costs) {
        if (!MixSelectedCostBounds(predictor, model, costs))
            MixCostBounds(predictor, model, costs);
        else
            MixSelectedCostBounds(predictor, model, costs, true);
    };
    const Case cases[] = {{"bounds", MixCostBounds, true},
                          {"seeded", seeded, true},
                          {"seeded fine", seededFine, true},
                          {"selected", selected, false},
                          {"selected fine", selectedFine, false},
                          {"relative", relative, false}};
    constexpr size_t RaisedAt = 1500;
    for (const Case& c : cases) {
        for (const bool full : {false, true}) {
            // 3 stands for a budget of 2000 nodes, reached a few hundred bytes in; 4 raises
            // the contexts of the orders up to 5, as a large text does.
            for (const int raised : {0, 1, 2, 3, 4}) {
                // Every form of the estimates the processor can run: SSE2, AVX2, AVX2 with FMA.
                for (const int form : {0, 1, 2}) {
                    if (form >= 1 && !CpuHas("avx2")) continue;
                    if (form == 2 && !CpuHas("fma")) continue;
                    std::string text = WordSoup(3000, 7, full);
                    text.replace(2200, 500, text, 1000, 500);
                    text.replace(2700, 300, 300, full ? '\xE9' : 'a');
                    ModelRun run(text, 256, 512, full ? FullAlphabetSize : ClassicAlphabetSize);
                    if (raised == 3) run.Model.NodeLimit = 2000;
                    run.Predictor.Tables.UseAvx2 = form >= 1;
                    run.Predictor.Tables.UseFma = form == 2;
                    const uint32_t alphabet = run.Predictor.Tables.AlphabetSize;
                    auto mixed = std::make_unique<MixerTables>();
                    auto exact = std::make_unique<MixerTables>();
                    auto exactFrequencies = std::make_unique<QuantiserTables>();
                    bool fine = false; // the raised orders' roundings moved FineFrom up
                    for (size_t pos = 0; pos < run.Input.size(); ++pos) {
                        if (pos == RaisedAt && (raised == 1 || raised == 2 || raised == 4)) {
                            // As the statistics update would have, the raise keeps the
                            // largest cost up to date.
                            const auto raise = [&run](TreeNode& node, double by) {
                                node.OwnCost += by;
                                node.UpperCost += by * 0.75;
                                node.MixCost += by;
                                run.Model.LargestCost =
                                    std::max({run.Model.LargestCost, std::fabs(node.OwnCost),
                                              std::fabs(node.UpperCost), std::fabs(node.MixCost)});
                            };
                            TreeNode& root = RootNode(run.Model);
                            if (raised == 1) {
                                for (uint32_t i = 0; i < run.Model.Pool.NodeCount; ++i)
                                    raise(run.Model.Pool.Nodes[i], 0x1p24 + 0.375);
                            } else if (raised == 4) {
                                std::vector<NodeIndex> level = {RootIndex};
                                for (int order = 0; order <= 5; ++order) {
                                    std::vector<NodeIndex> next;
                                    for (const NodeIndex context : level) {
                                        TreeNode& node = Node(run.Model, context);
                                        raise(node, 0x1p24 + 0.375);
                                        if (IsDeferred(node)) continue;
                                        for (NodeIndex c = node.Link; c != NoNode;
                                             c = NextSibling(Node(run.Model, c)))
                                            next.push_back(c);
                                    }
                                    level = std::move(next);
                                }
                            } else {
                                for (NodeIndex c = root.Link; c != NoNode;
                                     c = NextSibling(Node(run.Model, c)))
                                    raise(Node(run.Model, c), 0x1p27 + 0.375);
                                raise(root, 0x1p27 + 0.375);
                            }
                        }
                        const SymbolFrequencies frequencies = run.Predict();
                        fine = fine || run.Predictor.Relative.FineFrom > SeededFrom;
                        c.Mix(run.Predictor, run.Model, *mixed);
                        MixCosts(run.Predictor, run.Model, *exact);
                        // The exact mixer against its definition: on one form, one case,
                        // and outside the long run, where it takes most of the time.
                        if (form == 0 && &c == &cases[0] && run.Model.ActiveOrders <= 64)
                            ExpectMixedByDefinition(run.Predictor, run.Model, *exact, pos);
                        // The constants K that put every exact cost less K inside its enclosure.
                        double lowestK = c.Absolute ? 0.0 : -1e300,
                               highestK = c.Absolute ? 0.0 : 1e300;
                        for (uint32_t i = 0; i < alphabet; ++i) {
                            lowestK = std::max(lowestK, exact->Cost[i] - mixed->CostHigh[i]);
                            highestK = std::min(highestK, exact->Cost[i] - mixed->Cost[i]);
                        }
                        ASSERT_LE(lowestK, highestK) << c.Name << " at " << pos;

                        QuantiseFrequenciesExactly(*exact, alphabet, LowestCost(*exact, alphabet),
                                                   *exactFrequencies);
                        for (uint32_t i = 0; i < alphabet; ++i)
                            ASSERT_EQ(frequencies.Freq[i], exactFrequencies->FreqTable[i])
                                << pos << " " << i;
                        ASSERT_EQ(frequencies.Total, exactFrequencies->Total) << pos;
                        run.Update();
                    }
                    if (raised == 4) {
                        EXPECT_TRUE(fine) << c.Name;
                    }
                }
            }
        }
    }
}

// The budget can run out halfway through an update: the deep contexts have got a child for a
// new byte, and the root has not. The relative tier must still give that byte its own cell.
TEST(FastMixersTest, ByteThatOnlyADeepContextKnows) {
    const std::string text = "abcabcabcabcabcZ" + std::string(40, '.') + "abcabcabcabcabcZabcZ";
    const size_t newByte = text.find('Z');
    ModelRun probe(text);
    probe.Steps(newByte);
    probe.Predict(); // makes the deferred children for the new byte's contexts
    ModelRun run(text);
    run.Model.NodeLimit = probe.Model.Pool.NodeCount + 1; // one node more, for the top order
    const uint32_t alphabet = run.Predictor.Tables.AlphabetSize;
    auto exact = std::make_unique<MixerTables>();
    auto exactFrequencies = std::make_unique<QuantiserTables>();
    bool rootLacksIt = false;
    for (size_t pos = 0; pos < text.size(); ++pos) {
        const SymbolFrequencies frequencies = run.Predict();
        MixCosts(run.Predictor, run.Model, *exact);
        ExpectMixedByDefinition(run.Predictor, run.Model, *exact, pos);
        QuantiseFrequenciesExactly(*exact, alphabet, LowestCost(*exact, alphabet),
                                   *exactFrequencies);
        for (uint32_t i = 0; i < alphabet; ++i)
            ASSERT_EQ(frequencies.Freq[i], exactFrequencies->FreqTable[i]) << pos << " " << i;
        ASSERT_EQ(frequencies.Total, exactFrequencies->Total) << pos;
        if (pos > newByte && exact->IsTouched['Z']) {
            rootLacksIt = true;
            for (NodeIndex c = RootNode(run.Model).Link; c != NoNode;
                 c = NextSibling(Node(run.Model, c)))
                rootLacksIt &= Sym(Node(run.Model, c)) != 'Z';
        }
        run.Update();
    }
    EXPECT_TRUE(rootLacksIt);
}

} // namespace
