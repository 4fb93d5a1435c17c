// The trie's growth and the choice of active orders, on small inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ModelRun.h"

using namespace ostr;

namespace {

TEST(ModelTest, FirstIterationMakesTheRootsFirstChild) {
    ModelRun run("ab");
    run.Step();
    EXPECT_EQ(run.Model.ActiveOrders, 1u);
    EXPECT_EQ(Count(RootNode(run.Model)), 2u);
    const TreeNode& child = Node(run.Model, RootNode(run.Model).Link);
    EXPECT_EQ(Sym(child), uint32_t('a'));
    EXPECT_EQ(Count(child), 1u);
    EXPECT_TRUE(IsDeferred(child));
    EXPECT_EQ(child.Link, 1u); // defers to the byte after the 'a'
    EXPECT_EQ(RootNode(run.Model).UpperCost, run.Model.NewChildCost);
    EXPECT_EQ(run.Model.Pool.NodeCount, 2u);
}

TEST(ModelTest, RepeatedByteClimbsOneOrderPerIteration) {
    ModelRun run("aaaaaa");
    run.Step(); // makes "a"
    EXPECT_EQ(run.Model.ActiveOrders, 1u);
    run.Step(); // finds "a" again: count 2, order 1 becomes active
    EXPECT_EQ(run.Model.ActiveOrders, 2u);
    EXPECT_EQ(Count(run.Slot(1)), 2u);
    EXPECT_TRUE(IsDeferred(run.Slot(1)));
    run.Predict(); // the deferred child "aa" is made from the input now
    EXPECT_FALSE(IsDeferred(run.Slot(1)));
    const TreeNode& aa = Node(run.Model, run.Slot(1).Link);
    EXPECT_EQ(Sym(aa), uint32_t('a'));
    EXPECT_TRUE(IsDeferred(aa));
    EXPECT_EQ(aa.Link, 2u);
    run.Update();
    EXPECT_EQ(run.Model.ActiveOrders, 3u);
    run.Step();
    EXPECT_EQ(run.Model.ActiveOrders, 4u);
}

TEST(ModelTest, OrderOneStillMakesOrderTwoNodes) {
    ModelRun run("aaaaaa", 1);
    run.Steps(2);
    EXPECT_EQ(run.Model.ActiveOrders, 2u); // before the clamp
    run.Predict();
    EXPECT_EQ(run.Model.ActiveOrders, 1u); // after it
    EXPECT_FALSE(IsDeferred(run.Slot(1))); // slot 1 was expanded all the same
    const uint32_t nodes = run.Model.Pool.NodeCount;
    EXPECT_EQ(nodes, 3u); // root, "a", "aa"
    run.Update();
    run.Steps(3);
    EXPECT_EQ(run.Model.Pool.NodeCount, 3u);
}

TEST(ModelTest, OrderZeroMakesNothingBeyondTheRoot) {
    ModelRun run("abcabcabc", 0);
    run.Steps(9);
    EXPECT_EQ(run.Model.Pool.NodeCount, 1u);
    EXPECT_EQ(run.Model.ActiveOrders, 1u);
    EXPECT_EQ(Count(RootNode(run.Model)), 10u);
}

TEST(ModelTest, NoBudgetKeepsTheRootAloneAndTheFallbackInactive) {
    ModelRun run("abababab", 256, 0);
    for (int i = 0; i < 8; ++i) {
        run.Step();
        EXPECT_EQ(run.Model.ActiveOrders, 1u);
        EXPECT_EQ(run.Model.ContextTable[1], &run.Model.FallbackNode);
    }
    EXPECT_EQ(run.Model.Pool.NodeCount, 1u);
    EXPECT_EQ(Count(run.Model.FallbackNode), 1u);
    EXPECT_EQ(run.Model.FallbackNode.OwnCost, 0.0);
}

TEST(ModelTest, SpentBudgetPutsTheFallbackInTheSlot) {
    // One node of budget: "a" is made, then the budget is spent.
    ModelRun run("abab", 256, 1);
    run.Model.NodeLimit = 2;
    run.Steps(2);
    EXPECT_EQ(run.Model.Pool.NodeCount, 2u);
    EXPECT_EQ(run.Model.ContextTable[1], &run.Model.FallbackNode);
    EXPECT_EQ(run.Model.ActiveOrders, 1u);
}

TEST(ModelTest, CountOf2To23TestsAsNewWhileGrowing) {
    for (const uint32_t count : {8388607u, 8388608u}) {
        ModelRun run("aaaa");
        run.Steps(2);
        ASSERT_EQ(run.Model.ActiveOrders, 2u);
        TreeNode& a = Node(run.Model, RootNode(run.Model).Link);
        a.SymCount = 'a' | (count - 1) << 8; // the next 'a' raises it to `count`
        run.Step();
        EXPECT_EQ(Count(a), count);
        EXPECT_EQ(run.Model.ActiveOrders, count == 8388608u ? 1u : 3u) << count;
    }
}

TEST(ModelTest, DeferredPositionsStayBelowTheCurrentPosition) {
    // A text with many repeats: every expansion reads history only.
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "the cat sat on the mat; " + std::to_string(i % 7);
    ModelRun run(text);
    run.Steps(text.size()); // the model asserts the bound on every expansion
    EXPECT_GT(run.Model.Pool.NodeCount, 100u);
}

// Enough kinds of bytes that blocks outgrow their sizes, move, and are used again.
TEST(ModelTest, ChildBlocksMirrorTheLists) {
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += static_cast<char>("abcdefghij"[(i * 7 + i / 13) % 10]);
        if (i % 3 == 0) text += static_cast<char>('0' + (i * 37 + i / 101) % 72);
    }
    ModelRun run(text);
    run.Steps(text.size());
    // The arena's reservation is sized by this bound.
    EXPECT_LE(run.Model.ChildArena.Used,
              static_cast<size_t>(run.Model.Pool.NodeCount) * ChildArenaWordsPerNode + 1);
    for (NodeIndex parent = 0; parent < run.Model.Pool.NodeCount; ++parent) {
        const TreeNode& node = Node(run.Model, parent);
        std::vector<uint32_t> symCounts;
        std::vector<NodeIndex> nodes;
        if (!IsDeferred(node)) {
            for (NodeIndex child = node.Link; child != NoNode;
                 child = NextSibling(Node(run.Model, child))) {
                symCounts.push_back(Node(run.Model, child).SymCount);
                nodes.push_back(child);
            }
        }
        const uint32_t block = ChildBlockOf(run.Model, parent);
        if (symCounts.size() < ChildBlockThreshold) {
            EXPECT_EQ(block, 0u) << parent;
            continue;
        }
        ASSERT_NE(block, 0u) << parent;
        const uint32_t size = ChildBlockSize(run.Model, block);
        const uint32_t* const words = ChildBlockWords(run.Model, block);
        const NodeIndex* const blockNodes = ChildBlockNodes(run.Model, block);
        EXPECT_EQ(std::vector<uint32_t>(words, words + size), symCounts) << parent;
        EXPECT_EQ(std::vector<NodeIndex>(blockNodes, blockNodes + size), nodes) << parent;
    }
}

// The system's memory, recording the ranges asked to be made resident ahead.
struct ResidenceLog {
    std::vector<std::pair<uintptr_t, uintptr_t>> Ranges;
    // The highest end of a range that starts in [from, to).
    uintptr_t HighestIn(uintptr_t from, uintptr_t to) const {
        uintptr_t highest = 0;
        for (const auto& range : Ranges)
            if (range.first >= from && range.first < to) highest = std::max(highest, range.second);
        return highest;
    }
};
static MemoryProvider RecordingMemory(ResidenceLog& log) {
    MemoryProvider memory = SystemMemory();
    memory.Context = &log;
    memory.Prefault = [](void* context, void* at, size_t bytes) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(at);
        static_cast<ResidenceLog*>(context)->Ranges.emplace_back(start, start + bytes);
    };
    return memory;
}

// Text-like bytes that keep the trie growing by more than a node a byte (150,000 of them make
// about 200,000 nodes).
static std::vector<uint8_t> GrowingInput(size_t length) {
    std::vector<uint8_t> input(length);
    uint32_t state = 12345;
    for (uint8_t& byte : input) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>('a' + (state >> 16) % 20);
    }
    return input;
}

// A run that knows its length asks for the node block ahead to be made resident only while
// the rest of the input is expected to reach it: the model is the same, and near the end less
// is made resident than by a run that does not know.
TEST(ModelTest, KnownLengthLeavesTheUnreachedBlockAheadOut) {
    const std::vector<uint8_t> input = GrowingInput(150000);
    uint32_t nodes[2] = {};
    uintptr_t highest[2] = {}, usedEnd[2] = {}, committedEnd[2] = {};
    for (int known = 0; known < 2; ++known) {
        ResidenceLog log;
        const MemoryProvider memory = RecordingMemory(log);
        SetExtendedPrecisionMode();
        ByteModel* const model = StartByteModel(
            {256, 512, ClassicAlphabetSize, known ? static_cast<uint32_t>(input.size()) : 0u},
            input.data(), memory);
        ASSERT_NE(model, nullptr);
        for (const uint8_t byte : input) {
            PredictByte(*model);
            LearnByte(*model, byte);
        }
        const NodePool& pool = model->Model.Pool;
        nodes[known] = pool.NodeCount;
        highest[known] = log.HighestIn(reinterpret_cast<uintptr_t>(pool.Nodes),
                                       reinterpret_cast<uintptr_t>(pool.Nodes + pool.Capacity));
        usedEnd[known] = reinterpret_cast<uintptr_t>(pool.Nodes + pool.Next);
        committedEnd[known] = reinterpret_cast<uintptr_t>(pool.Nodes + pool.CommittedEnd);
        EndByteModel(model);
    }
    EXPECT_EQ(nodes[0], nodes[1]);
    ASSERT_GT(nodes[1], 2 * NodesPerBlock);
    EXPECT_GE(highest[0], committedEnd[0]); // every committed block was asked for
    EXPECT_LT(highest[1], committedEnd[1]);
    EXPECT_GE(highest[1], usedEnd[1] - NodesPerBlock * sizeof(TreeNode));
}

} // namespace
