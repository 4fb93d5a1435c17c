// The node pool's blocks and accounting, and the packed fields of a node.
#include <gtest/gtest.h>

#include "driver/PageFiller.h"
#include "model/Model.h"
#include "model/NodePool.h"
#include "model/WordArena.h"

using namespace ostr;

namespace {

TEST(NodePoolTest, SecondBlockOpensAtNode65537) {
    NodePool pool;
    ASSERT_TRUE(StartNodePool(pool, 3 * NodesPerBlock, SystemMemory()));
    for (uint32_t i = 0; i < NodesPerBlock; ++i) {
        const NodeIndex node = AllocNode(pool);
        pool.Nodes[node].SymCount = i; // committed memory: writable
    }
    EXPECT_EQ(pool.BlockEnd, NodesPerBlock);
    EXPECT_EQ(AllocNode(pool), NodesPerBlock);
    EXPECT_EQ(pool.BlockEnd, 2 * NodesPerBlock);
    EXPECT_EQ(pool.NodeCount, NodesPerBlock + 1);
    EXPECT_EQ(pool.Nodes[NodesPerBlock - 1].SymCount, NodesPerBlock - 1);
    EndNodePool(pool);
}

// With a filler, each block is committed while the one before it is in use, and the filler
// makes it resident while the loop may already be writing to it: what is written stays.
TEST(NodePoolTest, BlockCommittedAheadKeepsWhatIsWritten) {
    PageFiller filler;
    StartPageFiller(filler);
    const MemoryProvider memory = PageFillerMemory(filler);
    NodePool pool;
    ASSERT_TRUE(StartNodePool(pool, 3 * NodesPerBlock, memory));
    AllocNode(pool);
    EXPECT_EQ(pool.BlockEnd, NodesPerBlock);
    ASSERT_EQ(pool.CommittedEnd, 2 * NodesPerBlock);
    for (uint32_t i = NodesPerBlock; i < 2 * NodesPerBlock; ++i)
        pool.Nodes[i].SymCount = i ^ 0x5A5A5A5Au;
    while (pool.Next < NodesPerBlock + 1)
        AllocNode(pool);
    EXPECT_EQ(pool.BlockEnd, 2 * NodesPerBlock);
    EXPECT_EQ(pool.CommittedEnd, 3 * NodesPerBlock);
    StopPageFiller(filler);
    for (uint32_t i = NodesPerBlock; i < 2 * NodesPerBlock; ++i)
        ASSERT_EQ(pool.Nodes[i].SymCount, i ^ 0x5A5A5A5Au) << i;
    // The last block has nothing after it to commit ahead.
    while (pool.Next < 2 * NodesPerBlock + 1)
        AllocNode(pool);
    EXPECT_EQ(pool.CommittedEnd, 3 * NodesPerBlock);
    EndNodePool(pool);
}

// The arena keeps a whole step committed beyond what is in use, whatever the sizes asked for,
// and what is written there stays while the filler makes it resident.
TEST(NodePoolTest, ArenaKeepsAStepCommittedAhead) {
    constexpr size_t Step = size_t{1} << 20; // words
    PageFiller filler;
    StartPageFiller(filler);
    const MemoryProvider memory = PageFillerMemory(filler);
    WordArena arena;
    ASSERT_TRUE(StartWordArena(arena, 5 * Step, memory));
    for (size_t grown = 0; arena.Used + 1000 <= arena.Reserved; ++grown) {
        const size_t at = GrowWordArena(arena, 1 + grown % 997);
        arena.Words[at] = static_cast<uint32_t>(at);
        ASSERT_TRUE(arena.Committed - arena.Used >= Step || arena.Committed == arena.Reserved)
            << arena.Used;
    }
    StopPageFiller(filler);
    size_t at = 0;
    for (size_t grown = 0; at + 1000 <= arena.Used; at += 1 + grown++ % 997)
        ASSERT_EQ(arena.Words[at], at);
    EndWordArena(arena);
}

TEST(NodePoolTest, RootAloneIs36Bytes) {
    static const uint8_t input[1] = {0};
    Model model;
    ASSERT_TRUE(InitModel(model, input, 256, 512, 123));
    EXPECT_EQ(model.Pool.NodeCount * TreeNodeSize, 36u);
    EXPECT_EQ(model.NodeLimit, 512u * 1048576 / 36);
    const TreeNode& root = RootNode(model);
    EXPECT_EQ(Count(root), 1u);
    EXPECT_EQ(root.OwnCost, 0.0);
    EXPECT_EQ(root.UpperCost, 0.0);
    EXPECT_EQ(root.MixCost, model.NewChildCost);
    EXPECT_FALSE(IsDeferred(root));
    EXPECT_EQ(root.Link, NoNode);
    EndModel(model);
}

TEST(TreeNodeTest, CountSaturatesWithSymKept) {
    TreeNode node{};
    node.SymCount = 'q' | (CountMax - 1) << 8;
    RaiseCount(node);
    EXPECT_EQ(Count(node), CountMax);
    RaiseCount(node);
    EXPECT_EQ(Count(node), CountMax);
    EXPECT_EQ(Sym(node), uint32_t('q'));
}

TEST(TreeNodeTest, DeferredPositionsCoverTheWholeLengthRange) {
    TreeNode node{};
    SetNextSibling(node, 12345);
    SetDeferred(node, 0xFFFFFFFFu);
    EXPECT_TRUE(IsDeferred(node));
    EXPECT_EQ(node.Link, 0xFFFFFFFFu);
    EXPECT_EQ(NextSibling(node), 12345u);
    SetFirstChild(node, 77);
    EXPECT_FALSE(IsDeferred(node));
    EXPECT_EQ(node.Link, 77u);
    EXPECT_EQ(NextSibling(node), 12345u);
}

} // namespace
