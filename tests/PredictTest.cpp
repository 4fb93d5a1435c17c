// Cost mixing, the statistics update and the quantiser on states small enough to work by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "ModelRun.h"

namespace {

const double Log2Of123 = Stored(Log2(123.0L));

TEST(CostMixerTest, RootAloneGivesTheUniformTable) {
    ModelRun run("x");
    run.Predict();
    for (uint32_t i = 0; i < ClassicAlphabetSize; ++i) {
        EXPECT_EQ(run.Predictor.Cost[i], run.Predictor.Cost[0]);
        EXPECT_NEAR(run.Predictor.Cost[i], Log2Of123, 1e-14);
        EXPECT_EQ(run.Predictor.FreqTable[i], 34101u);
    }
    EXPECT_EQ(run.Predictor.Total, 4194423u);
    EXPECT_EQ(CumulativeFrequency(run.Predictor, 'x'), 34101u * 'x');
}

TEST(CostMixerTest, OneChildOfCountOne) {
    // After "ab" the root has n = 2 ... so use a single order by hand: the root after "a".
    ModelRun run("ab");
    run.Step();
    run.Predict(); // root: n = 1, one child 'a' of count 1
    const double own = RootNode(run.Model).OwnCost;
    EXPECT_NEAR(run.Predictor.Cost['a'], own + std::log2(1.615 / 1.005), 1e-12);
    EXPECT_NEAR(run.Predictor.Cost['b'], own + std::log2(1.615 / 0.005), 1e-12);
    EXPECT_EQ(run.Predictor.Cost['b'], run.Predictor.Cost[0]);
}

TEST(CostMixerTest, TwoOrdersMixWithTheOrderZeroWeight) {
    ModelRun run("aab");
    run.Steps(2);
    ASSERT_EQ(run.Model.ActiveOrders, 2u);
    run.Predict();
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
        EXPECT_NEAR(run.Predictor.Cost[i], w * own + (1 - w) * (top + d), 1e-12) << i;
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

TEST(QuantiserTest, FortyBitsAboveTheLowestGetFrequencyOne) {
    Predictor predictor;
    InitPredictor(predictor, ClassicAlphabetSize);
    for (double& c : predictor.Cost)
        c = 50.0;
    predictor.Cost[7] = 10.0;
    QuantiseFrequencies(predictor);
    EXPECT_EQ(predictor.FreqTable[0], 1u);
    EXPECT_EQ(predictor.FreqTable[7], 4194305u);
    EXPECT_EQ(predictor.Total, 4194305u + 122);
}

TEST(QuantiserTest, FullAlphabetStaysWithinTheCodersBounds) {
    Predictor predictor;
    InitPredictor(predictor, FullAlphabetSize);
    for (uint32_t i = 0; i < FullAlphabetSize; ++i)
        predictor.Cost[i] = i % 3 ? 0.0 : 60.0;
    QuantiseFrequencies(predictor);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < FullAlphabetSize; ++i) {
        EXPECT_GE(predictor.FreqTable[i], 1u);
        sum += predictor.FreqTable[i];
    }
    EXPECT_EQ(sum, predictor.Total);
    EXPECT_LE(predictor.Total, (1u << 22) + 2 * FullAlphabetSize);
}

} // namespace
